// Text entry leases: validation, one request at a time, ownership, cancellation and the pump.

#include "tovarin/steamworks/TextEntry.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace tovarin::steamworks {
namespace {

// A keyboard that shows when told to and answers what the test queued.
struct KeyboardLog {
    std::vector<std::string> calls;
    std::deque<TextEntryResult> answers;
    bool showAnswer = true;
};

class FakeKeyboard final : public TextEntryBackend {
public:
    FakeKeyboard(KeyboardLog& log, bool available) : log_(log), available_(available) {}
    bool available() const override { return available_; }
    bool show(const TextEntryRequest& request, unsigned int maxChars) override {
        log_.calls.push_back("show " + request.title + "|" + request.value + " " + std::to_string(maxChars));
        return log_.showAnswer;
    }
    void dismiss() override { log_.calls.push_back("dismiss"); }
    std::optional<TextEntryResult> pump() override {
        if (log_.answers.empty()) return std::nullopt;
        TextEntryResult answer = log_.answers.front();
        log_.answers.pop_front();
        return answer;
    }

private:
    KeyboardLog& log_;
    bool available_;
};

TextEntryRequest request(std::string title = "Name", std::string value = "", std::string kind = "text") {
    TextEntryRequest r;
    r.title = std::move(title);
    r.value = std::move(value);
    r.kind = std::move(kind);
    return r;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TextEntry, ScalarsCountsWellFormedUtf8Only) {
    struct Case {
        std::string text;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},           // é € 😀
        {std::string("a\0b", 3), std::nullopt},                // NUL
        {"\xC0\xAF", std::nullopt},                            // overlong lead
        {"\xE0\x80\xAF", std::nullopt},                        // overlong three-byte form
        {"\xED\xA0\x80", std::nullopt},                        // surrogate
        {"\xF4\x90\x80\x80", std::nullopt},                    // above U+10FFFF
        {"\xF5\x80\x80\x80", std::nullopt},                    // bad lead
        {"\xE2\x82", std::nullopt},                            // cut short
        {"\xC3\x28", std::nullopt},                            // bad continuation
        {"\x80", std::nullopt},                                // lone continuation
        {repeat("a", 16384), 16384},
        {repeat("a", 16385), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scalars(c.text), c.count) << c.text.size() << " bytes";
    }
}

TEST(TextEntry, RequestsAreValidatedBeforeAvailabilityIsAsked) {
    struct Case {
        const char* what;
        TextEntryRequest request;
        const char* available;   // with a keyboard
        const char* unavailable; // without one
    };
    const auto with = [](auto change) {
        TextEntryRequest r = request();
        change(r);
        return r;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"plain", request(), "pending", "unavailable"},
        {"limit 0 wins over a bad title", with([](auto& r) { r.maxLength = 0.0; r.title = "\xFF"; }), "unavailable",
         "unavailable"},
        {"limit 0.5", with([](auto& r) { r.maxLength = 0.5; }), "failed", "failed"},
        {"limit 4097", with([](auto& r) { r.maxLength = 4097.0; }), "failed", "failed"},
        {"limit NaN", with([nan](auto& r) { r.maxLength = nan; }), "failed", "failed"},
        {"limit infinite", with([inf](auto& r) { r.maxLength = inf; }), "failed", "failed"},
        {"limit 4096 and 4096 scalars", with([](auto& r) { r.maxLength = 4096.0; r.value = repeat("a", 4096); }),
         "pending", "unavailable"},
        {"4097 scalars without a limit", with([](auto& r) { r.value = repeat("a", 4097); }), "failed", "failed"},
        {"value over its limit", with([](auto& r) { r.maxLength = 3.0; r.value = "abcd"; }), "failed", "failed"},
        {"title of 256 scalars", with([](auto& r) { r.title = repeat("a", 256); }), "pending", "unavailable"},
        {"title of 257 scalars", with([](auto& r) { r.title = repeat("a", 257); }), "failed", "failed"},
        {"title of 256 four-byte scalars", with([](auto& r) { r.title = repeat("\xF0\x9F\x98\x80", 256); }),
         "pending", "unavailable"},
        {"kind Text", with([](auto& r) { r.kind = "Text"; }), "failed", "failed"},
        {"password with a rect", with([](auto& r) { r.kind = "password"; r.rect = TextEntryRect{1, 2, 3, 4}; }),
         "failed", "failed"},
        {"multiline with an infinite width",
         with([inf](auto& r) { r.kind = "multiline"; r.rect = TextEntryRect{1, 2, inf, 4}; }), "failed", "failed"},
        {"email with a rect", with([](auto& r) { r.kind = "email"; r.rect = TextEntryRect{1, 2, 3, 4}; }), "pending",
         "unavailable"},
    };
    for (const Case& c : cases) {
        for (const bool keyboard : {true, false}) {
            KeyboardLog log;
            TextEntryService service(std::make_unique<FakeKeyboard>(log, keyboard));
            const auto lease = service.lease();
            const TextEntryResult result = lease->begin(c.request);
            EXPECT_EQ(result.status, keyboard ? c.available : c.unavailable) << c.what;
            EXPECT_EQ(result.id != 0, result.status == "pending") << c.what;
            service.pump();
            // Only an accepted request is ever shown.
            EXPECT_EQ(log.calls.size(), result.status == "pending" ? 1u : 0u) << c.what;
        }
    }
}

TEST(TextEntry, TheInertSessionAnswersUnavailableAndNeverShows) {
    TextEntryService service(makeSteamBackend(makeSteamSession()));
    const auto lease = service.lease();
    EXPECT_EQ(lease->begin(request()).status, "unavailable");
    EXPECT_EQ(lease->begin(request("", "", "Text")).status, "failed");
    service.pump();
    EXPECT_EQ(lease->poll(1).status, "failed");
}

TEST(TextEntry, OneRequestAtATimeIsShownOnceAndEndsWithTheKeyboardsAnswer) {
    KeyboardLog log;
    TextEntryService service(std::make_unique<FakeKeyboard>(log, true));
    const auto first = service.lease();
    const auto second = service.lease();
    EXPECT_NE(first->id(), second->id());

    const TextEntryResult pending = first->begin(request("Name", "Al"));
    ASSERT_EQ(pending.status, "pending");
    EXPECT_NE(pending.id, second->id());
    EXPECT_EQ(second->begin(request()).status, "failed");
    EXPECT_EQ(first->begin(request()).status, "failed");
    EXPECT_EQ(second->poll(pending.id).status, "failed"); // another lease's request

    service.pump();
    service.pump();
    EXPECT_EQ(log.calls, std::vector<std::string>{"show Name|Al 4096"});
    EXPECT_EQ(first->poll(pending.id).status, "pending");

    log.answers.push_back({"submitted", 99, "Alice"});
    service.pump();
    const TextEntryResult done = first->poll(pending.id);
    EXPECT_EQ(done.status, "submitted");
    EXPECT_EQ(done.id, 99u);
    EXPECT_EQ(done.value, "Alice");

    const TextEntryResult next = second->begin(request());
    EXPECT_EQ(next.status, "pending");
    EXPECT_GT(next.id, pending.id);
    EXPECT_EQ(first->poll(pending.id).status, "failed");
}

TEST(TextEntry, AnswersThatBreakTheRequestOrArriveUnaskedAreDropped) {
    KeyboardLog log;
    TextEntryService service(std::make_unique<FakeKeyboard>(log, true));
    const auto lease = service.lease();
    TextEntryRequest limited = request();
    limited.maxLength = 3.0;
    const std::uint64_t id = lease->begin(limited).id;
    // An answer before the request was shown is dropped, and the request is shown instead.
    log.answers.push_back({"submitted", 5, "abc"});
    service.pump();
    EXPECT_EQ(lease->poll(id).status, "pending");
    EXPECT_EQ(log.calls, std::vector<std::string>{"show Name| 3"});

    log.answers.push_back({"submitted", 5, "abcd"});
    service.pump();
    const TextEntryResult tooLong = lease->poll(id);
    EXPECT_EQ(tooLong.status, "failed");
    EXPECT_EQ(tooLong.id, 0u);
    EXPECT_EQ(tooLong.value, "");

    // A keyboard that refuses to show ends the request as unavailable.
    log.showAnswer = false;
    const std::uint64_t refused = lease->begin(request()).id;
    service.pump();
    EXPECT_EQ(lease->poll(refused).status, "unavailable");
}

TEST(TextEntry, CancellationIsLoggedOnceAndTakesTheKeyboardDown) {
    test::LogCapture capture;
    KeyboardLog log;
    TextEntryService service(std::make_unique<FakeKeyboard>(log, true));
    const auto lease = service.lease();
    const std::uint64_t id = lease->begin(request()).id;
    service.pump();
    lease->cancel(id + 1000); // not its request
    EXPECT_EQ(lease->poll(id).status, "pending");
    lease->cancel(id);
    const TextEntryResult cancelled = lease->poll(id);
    EXPECT_EQ(cancelled.status, "cancelled");
    EXPECT_EQ(cancelled.id, 0u);
    lease->cancel(id);
    service.pump();
    service.pump();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"show Name| 4096", "dismiss"}));
    // Until the keyboard answers, the dismissed request blocks the next one; its answer is dropped.
    EXPECT_EQ(lease->begin(request()).status, "failed");
    log.answers.push_back({"submitted", 1, "late"});
    service.pump();
    EXPECT_EQ(lease->poll(id).status, "cancelled");
    const TextEntryResult again = lease->begin(request());
    EXPECT_EQ(again.status, "pending");
    lease->close();
    lease->close();
    EXPECT_EQ(capture.lines("steam text entry"),
              (std::vector<std::string>{"info steam text entry | cancel request=" + std::to_string(id) +
                                            " reason=caller_cancelled",
                                        "info steam text entry | cancel request=" + std::to_string(again.id) +
                                            " reason=lease_closed"}));
}

TEST(TextEntry, ARevokedOrClosedOwnerLosesItsRequest) {
    test::LogCapture capture;
    KeyboardLog log;
    auto service = std::make_unique<TextEntryService>(std::make_unique<FakeKeyboard>(log, true));
    const auto gated = service->lease();
    auto gate = std::make_shared<std::atomic<bool>>(true);
    gated->setGate(gate);
    const std::uint64_t id = gated->begin(request()).id;
    ASSERT_NE(id, 0u);
    gate->store(false);
    EXPECT_EQ(gated->poll(id).status, "cancelled");
    EXPECT_EQ(gated->begin(request()).status, "cancelled");
    service->pump();
    const std::vector<std::string> lines = capture.lines("steam text entry");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("reason=owner_revoked"), std::string::npos);
    EXPECT_TRUE(log.calls.empty()); // never shown

    // A showing request is dismissed when the service goes; the lease outlives it.
    const auto other = service->lease();
    const std::uint64_t shown = other->begin(request()).id;
    service->pump();
    service.reset();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"show Name| 4096", "dismiss"}));
    EXPECT_EQ(other->poll(shown).status, "cancelled");
    other->close();
    TextEntryLease empty;
    EXPECT_EQ(empty.begin(request()).status, "cancelled");
}

} // namespace
} // namespace tovarin::steamworks
