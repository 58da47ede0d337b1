// The inert session's answers, the backends' forwarding and the ticket callback's payload.

#include "tovarin/steamworks/SteamSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tovarin::steamworks {
namespace {

TEST(InertSteamSession, ReportsSteamAbsentInEveryAnswer) {
    const std::shared_ptr<SteamSessionOps> session = makeSteamSession();
    EXPECT_FALSE(session->available());
    EXPECT_FALSE(session->onSteamDeck());
    EXPECT_FALSE(session->needsPresent());
    EXPECT_FALSE(session->overlayActive());
    EXPECT_FALSE(session->authAvailable());
    EXPECT_FALSE(session->loggedOn());
    EXPECT_FALSE(session->appID().has_value());
    EXPECT_EQ(session->steamId(), 0u);
    EXPECT_EQ(session->personaName(), "");
    EXPECT_EQ(session->requestWebApiTicket("olvenmark-catalogue-v1"), 0u);
    EXPECT_FALSE(session->showTextEntry(TextEntryRequest{}, 10));
    EXPECT_FALSE(session->takeTextEntryResult().has_value());
    EXPECT_EQ(session->inputSnapshot(), nullptr);
    EXPECT_TRUE(session->inputBindings("menu").empty());
    EXPECT_EQ(session->openOverlayWebPage("https://example.org/"), OverlayPageOutcome::NotHandled);

    const std::unique_ptr<TextEntryBackend> text = makeSteamBackend(session);
    EXPECT_FALSE(text->available());
    EXPECT_FALSE(text->show(TextEntryRequest{}, 4096));
    EXPECT_FALSE(text->pump().has_value());

    // The inert session drops the subscription, so no ticket event ever arrives.
    const std::unique_ptr<AuthBackend> auth = makeSteamAuthBackend(session);
    session->pump();
    EXPECT_FALSE(auth->authAvailable());
    EXPECT_TRUE(auth->pumpAuth().empty());
}

// A session that keeps what was subscribed and records the slots the backends reach.
class RecordingSession final : public SteamSessionOps {
public:
    bool available() const override { return true; }
    bool onSteamDeck() const override { return false; }
    bool needsPresent() const override { return false; }
    bool overlayActive() const override { return false; }
    OverlayPageOutcome openOverlayWebPage(std::string_view) override { return OverlayPageOutcome::NotHandled; }
    void subscribe(int id, std::function<void(const void*, int)> callback) override {
        subscribed.push_back(id);
        handler = std::move(callback);
    }
    void pump() override {}
    bool showTextEntry(const TextEntryRequest& request, unsigned int maxChars) override {
        calls.push_back("show " + request.title + " " + std::to_string(maxChars));
        return true;
    }
    void dismissTextEntry() override { calls.push_back("dismiss"); }
    std::optional<TextEntryResult> takeTextEntryResult() override {
        calls.push_back("take");
        return TextEntryResult{"submitted", 4, "typed"};
    }
    bool authAvailable() const override { return true; }
    bool loggedOn() const override { return true; }
    std::uint64_t steamId() const override { return 76561197960287930u; }
    std::string personaName() const override { return "Ada"; }
    std::uint64_t requestWebApiTicket(std::string_view identity) override {
        calls.push_back("request " + std::string(identity));
        return 42;
    }
    void cancelWebApiTicket(unsigned long handle) override { calls.push_back("cancel " + std::to_string(handle)); }

    std::vector<int> subscribed;
    std::function<void(const void*, int)> handler;
    std::vector<std::string> calls;
};

TEST(SteamBackends, ForwardToTheSessionAndQueueTicketCallbacksUntilPumped) {
    auto session = std::make_shared<RecordingSession>();
    const std::unique_ptr<TextEntryBackend> text = makeSteamBackend(session);
    EXPECT_TRUE(text->available());
    TextEntryRequest request;
    request.title = "Name";
    EXPECT_TRUE(text->show(request, 12));
    text->dismiss();
    EXPECT_EQ(text->pump()->value, "typed");

    const std::unique_ptr<AuthBackend> auth = makeSteamAuthBackend(session);
    ASSERT_EQ(session->subscribed, std::vector<int>{168});
    EXPECT_EQ(auth->steamId(), 76561197960287930u);
    EXPECT_EQ(auth->personaName(), "Ada");
    EXPECT_EQ(auth->requestWebApiTicket("id"), 42u);
    auth->cancelTicket(42);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"show Name 12", "dismiss", "take", "request id", "cancel 42"}));

    std::vector<unsigned char> payload(2572, 0);
    payload[0] = 7;
    payload[4] = 1;
    payload[8] = 2;
    payload[12] = 0xAB;
    payload[13] = 0xCD;
    session->handler(payload.data(), int(payload.size()));
    session->handler(payload.data(), 3);
    const std::vector<AuthBackend::Event> events = auth->pumpAuth();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].handle, 7u);
    EXPECT_EQ(events[0].ticket, (std::vector<std::uint8_t>{0xAB, 0xCD}));
    EXPECT_TRUE(events[1].malformed);
    EXPECT_TRUE(auth->pumpAuth().empty());
}

std::vector<unsigned char> payload(std::size_t size, std::uint32_t handle, std::int32_t result, std::uint32_t length) {
    std::vector<unsigned char> bytes(size, 0x5A);
    const auto put = [&](std::size_t at, std::uint32_t word) {
        for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<unsigned char>(word >> (8 * i));
    };
    put(0, handle);
    put(4, static_cast<std::uint32_t>(result));
    put(8, length);
    return bytes;
}

TEST(SteamBackends, TicketPayloadsOfTheWrongShapeAreMalformed) {
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t length;
        std::uint64_t handle;
        std::int32_t result;
        std::size_t bytes;
        bool malformed;
    };
    const Case cases[] = {
        {"three bytes", 3, 0, 0, 0, 0, true},
        {"full room", 2572, 2560, 0x80000001u, -3, 2560, false},
        {"no ticket", 2572, 0, 0x80000001u, -3, 0, false},
        {"one byte too long", 2572, 2561, 0x80000001u, -3, 0, true},
        {"negative length", 2572, 0xFFFFFFFFu, 0x80000001u, -3, 0, true},
        {"short payload", 12, 2, 0x80000001u, 0, 0, true},
        {"long payload", 2573, 2, 0x80000001u, 0, 0, true},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> bytes = payload(c.size, 0x80000001u, -3, c.length);
        const AuthBackend::Event event = parseWebApiTicketCallback(bytes.data(), int(bytes.size()));
        EXPECT_EQ(event.handle, c.handle) << c.what;
        EXPECT_EQ(event.result, c.result) << c.what;
        EXPECT_EQ(event.ticket.size(), c.bytes) << c.what;
        EXPECT_EQ(event.malformed, c.malformed) << c.what;
        if (c.bytes > 0) {
            EXPECT_EQ(event.ticket[0], 0x5A) << c.what;
        }
    }
}

} // namespace
} // namespace tovarin::steamworks
