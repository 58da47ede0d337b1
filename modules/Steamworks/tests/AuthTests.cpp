// Web-API tickets: callers wait on worker threads while the main thread pumps the backend.

#include "tovarin/steamworks/Auth.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tovarin::steamworks {
namespace {

using namespace std::chrono_literals;

// Steam's ticket side as the test drives it; the service calls it only under its own mutex, from
// the test's main thread.
class FakeSteamAuth final : public AuthBackend {
public:
    bool authAvailable() const override { return available; }
    bool loggedOn() const override { return logged; }
    std::uint64_t steamId() const override { return 76561197960287930u; }
    std::string personaName() const override { return "Ada"; }
    std::uint64_t requestWebApiTicket(std::string_view identity) override {
        requests.emplace_back(identity);
        return nextSteamHandle == 0 ? 0 : nextSteamHandle++;
    }
    void cancelTicket(unsigned long handle) override { cancelled.push_back(handle); }
    std::vector<Event> pumpAuth() override { return std::exchange(events, {}); }

    bool available = true;
    bool logged = true;
    std::uint64_t nextSteamHandle = 500;
    std::vector<std::string> requests;
    std::vector<std::uint64_t> cancelled;
    std::vector<Event> events;
};

AuthBackend::Event answer(std::uint64_t handle, std::int32_t result, std::vector<std::uint8_t> ticket,
                          bool malformed = false) {
    return AuthBackend::Event{handle, result, std::move(ticket), malformed};
}

// One acquire on its own thread, with the main thread pumping until it settles.
class Request {
public:
    Request(AuthService& service, std::chrono::nanoseconds timeout = 20s) : service_(service) {
        future_ = std::async(std::launch::async, [this, timeout] {
            return service_.acquire(kIdentity, source_.get_token(), timeout);
        });
    }
    // Waits until the request is in flight (generous deadline: the machine may be loaded).
    bool inFlight() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!service_.busy()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    AuthTicket settle() {
        while (future_.wait_for(1ms) != std::future_status::ready) {
            service_.pump();
        }
        return future_.get();
    }
    AuthTicket get() { return future_.get(); }
    void stop() { source_.request_stop(); }

    static constexpr std::string_view kIdentity = "olvenmark-catalogue-v1";

private:
    AuthService& service_;
    std::stop_source source_;
    std::future<AuthTicket> future_;
};

TEST(SteamAuth, AnUnavailableBackendRefusesAtOnce) {
    FakeSteamAuth backend;
    backend.available = false;
    for (AuthBackend* b : {static_cast<AuthBackend*>(&backend), static_cast<AuthBackend*>(nullptr)}) {
        AuthService service(b);
        const AuthTicket ticket = service.acquire("x", {}, 20s);
        EXPECT_EQ(ticket.status, "unavailable");
        EXPECT_EQ(ticket.reason, "unavailable");
        EXPECT_FALSE(service.busy());
        EXPECT_FALSE(service.available());
        EXPECT_EQ(service.steamId(), 0u);
        EXPECT_EQ(service.personaName(), "");
    }
    const std::unique_ptr<AuthBackend> inert = makeSteamAuthBackend(makeSteamSession());
    AuthService service(inert.get());
    EXPECT_EQ(service.acquire("x", {}, 20s).reason, "unavailable");
}

TEST(SteamAuth, AnIssuedTicketIsHexWithItsOwnHandleAndIsCancelledOnceAfterRelease) {
    test::LogCapture capture;
    FakeSteamAuth backend;
    AuthService service(&backend);
    EXPECT_TRUE(service.available());
    EXPECT_EQ(service.personaName(), "Ada");

    Request request(service);
    ASSERT_TRUE(request.inFlight());
    EXPECT_EQ(service.acquire("second", {}, 20s).reason, "busy");
    service.pump();
    ASSERT_EQ(backend.requests, std::vector<std::string>{"olvenmark-catalogue-v1"});
    backend.events.push_back(answer(500, 1, {0x00, 0xAB, 0xFF}));
    const AuthTicket ticket = request.settle();
    EXPECT_EQ(ticket.status, "issued");
    EXPECT_EQ(ticket.reason, "");
    EXPECT_EQ(ticket.ticket, "00abff");
    EXPECT_EQ(ticket.handle, 1u);
    EXPECT_EQ(ticket.steamId, 76561197960287930u);
    EXPECT_FALSE(service.busy());

    // A second callback for an issued ticket is ignored.
    backend.events.push_back(answer(500, 1, {0x01}));
    service.pump();
    service.release(0);
    service.release(77);
    service.release(ticket.handle);
    service.release(ticket.handle);
    service.pump();
    service.pump();
    EXPECT_EQ(backend.cancelled, std::vector<std::uint64_t>{500});
    EXPECT_EQ(capture.lines("steam auth"),
              (std::vector<std::string>{"info steam auth | request identity=olvenmark-catalogue-v1",
                                        "debug steam auth | dispatched handle=500 steam_id=76561197960287930",
                                        "info steam auth | issued handle=500 bytes=3",
                                        "debug steam auth | ignored callback handle=500 malformed=false",
                                        "info steam auth | cancel handle=500"}));
}

TEST(SteamAuth, FailedCallbacksNameTheirReasonAndServiceHandlesAreNeverReused) {
    struct Case {
        AuthBackend::Event event;
        const char* reason; // empty: issued
    };
    const Case cases[] = {
        {answer(0, 1, {1}), ""},
        {answer(0, 5, {1}), "sdk_error:5"},
        {answer(0, -2, {1}), "sdk_error:-2"},
        {answer(0, 1, {}), "malformed_callback"},
        {answer(0, 1, std::vector<std::uint8_t>(2561, 1)), "malformed_callback"},
        {answer(0, 1, {1}, true), "malformed_callback"},
        {answer(0, 1, {7}), ""},
    };
    FakeSteamAuth backend;
    AuthService service(&backend);
    std::uint64_t expectedHandle = 0;
    for (const Case& c : cases) {
        Request request(service);
        ASSERT_TRUE(request.inFlight());
        const std::uint64_t steamHandle = backend.nextSteamHandle;
        service.pump();
        AuthBackend::Event event = c.event;
        event.handle = steamHandle;
        backend.events.push_back(event);
        const std::size_t cancelledBefore = backend.cancelled.size();
        const AuthTicket ticket = request.settle();
        if (*c.reason == '\0') {
            EXPECT_EQ(ticket.status, "issued");
            EXPECT_EQ(ticket.handle, ++expectedHandle);
        } else {
            EXPECT_EQ(ticket.status, "failed") << c.reason;
            EXPECT_EQ(ticket.reason, c.reason);
            EXPECT_EQ(ticket.handle, 0u);
            EXPECT_EQ(ticket.steamId, 0u);
            EXPECT_EQ(ticket.ticket, "");
            // A failed handle is retired and cancelled in the same pump.
            ASSERT_EQ(backend.cancelled.size(), cancelledBefore + 1) << c.reason;
            EXPECT_EQ(backend.cancelled.back(), steamHandle);
        }
    }
    EXPECT_EQ(expectedHandle, 2u);
}

TEST(SteamAuth, AMalformedCallbackWithoutAHandleAnswersTheRequestInFlight) {
    FakeSteamAuth backend;
    AuthService service(&backend);
    // With nothing in flight it is ignored.
    backend.events.push_back(answer(0, 0, {}, true));
    service.pump();
    Request request(service);
    ASSERT_TRUE(request.inFlight());
    service.pump();
    backend.events.push_back(answer(0, 0, {}, true));
    const AuthTicket ticket = request.settle();
    EXPECT_EQ(ticket.reason, "malformed_callback");
    EXPECT_EQ(backend.cancelled, std::vector<std::uint64_t>{500});
}

TEST(SteamAuth, RefusalsBeforeDispatch) {
    test::LogCapture capture;
    FakeSteamAuth backend;
    AuthService service(&backend);

    std::stop_source stopped;
    stopped.request_stop();
    const AuthTicket early = service.acquire("x", stopped.get_token(), 20s);
    EXPECT_EQ(early.status, "cancelled");
    EXPECT_EQ(early.reason, "stopped");
    EXPECT_TRUE(capture.lines("steam auth").empty());

    // Zero timeout: pending, then given up on the first wait before any pump.
    const AuthTicket timedOut = service.acquire("x", {}, -5s);
    EXPECT_EQ(timedOut.status, "failed");
    EXPECT_EQ(timedOut.reason, "timeout");
    EXPECT_FALSE(service.busy());
    EXPECT_EQ(capture.lines("abandoned"), std::vector<std::string>{"info steam auth | abandoned reason=timeout dispatched=false"});

    // Logged off between the call and the pump.
    Request loggedOff(service);
    ASSERT_TRUE(loggedOff.inFlight());
    backend.logged = false;
    EXPECT_EQ(loggedOff.settle().reason, "logged_out");
    EXPECT_EQ(capture.lines("failed"), std::vector<std::string>{"warning steam auth | failed reason=logged_out"});
    EXPECT_FALSE(service.loggedOn());
    EXPECT_EQ(service.acquire("x", {}, 20s).reason, "logged_out");
    backend.logged = true;
    service.pump();

    // Steam refusing to make a request.
    backend.nextSteamHandle = 0;
    Request refused(service);
    ASSERT_TRUE(refused.inFlight());
    EXPECT_EQ(refused.settle().reason, "invalid_handle");
    EXPECT_TRUE(backend.cancelled.empty());
}

TEST(SteamAuth, CancellingAfterDispatchCancelsTheSteamHandleAndIgnoresItsLateCallback) {
    test::LogCapture capture;
    FakeSteamAuth backend;
    AuthService service(&backend);
    Request request(service);
    ASSERT_TRUE(request.inFlight());
    service.pump();
    request.stop();
    const AuthTicket ticket = request.get();
    EXPECT_EQ(ticket.status, "cancelled");
    EXPECT_EQ(ticket.reason, "stopped");
    EXPECT_TRUE(service.busy()); // until the pump retires the handle
    service.pump();
    EXPECT_FALSE(service.busy());
    EXPECT_EQ(backend.cancelled, std::vector<std::uint64_t>{500});
    backend.events.push_back(answer(500, 1, {1}));
    service.pump();
    EXPECT_EQ(backend.cancelled, std::vector<std::uint64_t>{500});
    const std::vector<std::string> lines = capture.lines("steam auth");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 3], "info steam auth | abandoned reason=stopped dispatched=true");
    EXPECT_EQ(lines[lines.size() - 2], "info steam auth | cancel handle=500");
    EXPECT_EQ(lines.back(), "debug steam auth | ignored callback handle=500 malformed=false");
}

TEST(SteamAuth, ShutdownWakesTheWaiterAndCancelsEveryHandleOnce) {
    FakeSteamAuth backend;
    auto service = std::make_unique<AuthService>(&backend);
    // One issued ticket kept, one released but not yet pumped, one in flight.
    const auto issue = [&] {
        Request request(*service);
        EXPECT_TRUE(request.inFlight());
        const std::uint64_t steamHandle = backend.nextSteamHandle;
        service->pump();
        backend.events.push_back(answer(steamHandle, 1, {1}));
        return request.settle().handle;
    };
    issue();
    service->release(issue());
    Request waiting(*service);
    ASSERT_TRUE(waiting.inFlight());
    service->pump(); // dispatches 502, and cancels the released 501
    EXPECT_EQ(backend.cancelled, std::vector<std::uint64_t>{501});
    backend.cancelled.clear();
    service->shutdown();
    const AuthTicket woken = waiting.get();
    EXPECT_EQ(woken.status, "failed");
    EXPECT_EQ(woken.reason, "shutdown");
    std::sort(backend.cancelled.begin(), backend.cancelled.end());
    EXPECT_EQ(backend.cancelled, (std::vector<std::uint64_t>{500, 502}));
    service->shutdown();
    service->pump();
    EXPECT_EQ(backend.cancelled.size(), 2u);
    const AuthTicket after = service->acquire("x", {}, 20s);
    EXPECT_EQ(after.status, "unavailable");
    EXPECT_EQ(after.reason, "shutdown");
    EXPECT_FALSE(service->available());
    EXPECT_EQ(service->steamId(), 0u);
    service.reset(); // the destructor's shutdown does nothing more
    EXPECT_EQ(backend.cancelled.size(), 2u);
}

} // namespace
} // namespace tovarin::steamworks
