// Cancellation, handle destruction and callback rules of running transfers, against real servers.

#include "TransferCollector.h"

#include "NetPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tovarin::net_transport {
namespace {

using namespace tovarin::net_testing;
using namespace tovarin::net_transport::testing;

class CancellationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }
    FaultServer server{FaultServer::Tls::Off};
};

bool waitFor(std::atomic<bool> const& flag) {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!flag.load()) {
        if (Clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// A body that gets one byte now and the next in 30 s: only an aborted read ends it early.
TEST_F(CancellationTest, CancelMidBodyAbortsThePendingRead) {
    auto transport = makePlatformHttpTransport();
    auto c = std::make_shared<Collected>();
    auto options = defaultOptions();
    options.ioTimeout = std::chrono::seconds(60);
    auto handle = transport->startTransfer(server.url("/trickle?n=10&delay_ms=30000"), options, collectInto(c));
    ASSERT_TRUE(c->waitBody(1));
    auto before = Clock::now();
    handle->cancel();
    ASSERT_TRUE(c->waitComplete());
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    ASSERT_TRUE(c->result.error);
    EXPECT_EQ(c->result.error->code, HttpTransportErrorCode::Cancelled);
    EXPECT_EQ(c->result.error->message, "cancelled");
    EXPECT_EQ(c->result.status, 200u);
    EXPECT_EQ(c->completions, 1);
    handle->cancel();
    handle.reset();
    EXPECT_EQ(c->completions, 1);
}

TEST_F(CancellationTest, CancelDuringConnectAndBeforeStart) {
    SilentListener silent;
    ASSERT_TRUE(silent.ok());
    auto transport = makePlatformHttpTransport();
    auto c = std::make_shared<Collected>();
    auto handle = transport->startTransfer("http://127.0.0.1:" + std::to_string(silent.port()) + "/", defaultOptions(),
                                           collectInto(c));
    handle->cancel();
    ASSERT_TRUE(c->waitComplete());
    EXPECT_EQ(c->result.error->code, HttpTransportErrorCode::Cancelled);
    EXPECT_EQ(c->heads, 0);
}

TEST_F(CancellationTest, DestroyingTheHandleWaitsForARunningCallback) {
    auto transport = makePlatformHttpTransport();
    std::atomic<bool> entered{false}, release{false}, returned{false}, completed{false};
    HttpTransferDelegate d;
    d.onBody = [&](std::span<const std::uint8_t>) {
        entered = true;
        waitFor(release);
        returned = true;
    };
    d.onComplete = [&](HttpTransferResult const&) { completed = true; };
    auto options = defaultOptions();
    auto handle = transport->startTransfer(server.url("/trickle?n=10&delay_ms=30000"), options, std::move(d));
    ASSERT_TRUE(waitFor(entered));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    handle.reset();
    // A destructor that did not wait would be back before onBody.
    EXPECT_TRUE(returned.load());
    releaser.join();
    transport.reset(); // joins the transfer thread
    EXPECT_FALSE(completed.load());
}

TEST_F(CancellationTest, DestroyingTheHandleInsideOnBodyDeliversCancelledOnce) {
    auto transport = makePlatformHttpTransport();
    std::unique_ptr<HttpTransferHandle> handle;
    std::mutex handleMutex;
    std::atomic<int> completions{0};
    std::atomic<bool> destructorReturned{false};
    std::optional<HttpTransferResult> seen;
    HttpTransferDelegate d;
    d.onBody = [&](std::span<const std::uint8_t>) {
        std::unique_ptr<HttpTransferHandle> mine;
        {
            std::lock_guard lock(handleMutex);
            mine = std::move(handle);
        }
        if (!mine) return;
        mine.reset();
        EXPECT_EQ(completions.load(), 1); // delivered before the destructor returned
        destructorReturned = true;
    };
    d.onComplete = [&](HttpTransferResult const& result) {
        seen = result;
        ++completions;
    };
    {
        std::lock_guard lock(handleMutex);
        handle = transport->startTransfer(server.url("/bytes?n=1000000"), defaultOptions(), std::move(d));
    }
    ASSERT_TRUE(waitFor(destructorReturned));
    transport.reset();
    EXPECT_EQ(completions.load(), 1);
    ASSERT_TRUE(seen && seen->error);
    EXPECT_EQ(seen->error->code, HttpTransportErrorCode::Cancelled);
    EXPECT_EQ(seen->status, 0u);
}

TEST_F(CancellationTest, ThrowingCallbacksEndTheTransfer) {
    auto transport = makePlatformHttpTransport();
    struct Case {
        std::function<void(HttpTransferDelegate&)> arm;
        std::string message;
    };
    std::vector<Case> cases{
        {[](HttpTransferDelegate& d) { d.onBody = [](auto) { throw std::runtime_error("boom"); }; },
         "onBody callback: boom"},
        {[](HttpTransferDelegate& d) { d.onBody = [](auto) { throw 7; }; }, "onBody callback threw"},
        {[](HttpTransferDelegate& d) { d.onHead = [](auto const&) { throw std::runtime_error("no"); }; },
         "onHead callback: no"},
    };
    for (auto const& c : cases) {
        auto collected = std::make_shared<Collected>();
        auto d = collectInto(collected);
        c.arm(d);
        auto handle = transport->startTransfer(server.url("/bytes?n=2000000"), defaultOptions(), std::move(d));
        ASSERT_TRUE(collected->waitComplete());
        ASSERT_TRUE(collected->result.error);
        EXPECT_EQ(collected->result.error->code, HttpTransportErrorCode::RequestFailed);
        EXPECT_EQ(collected->result.error->message, c.message);
        EXPECT_EQ(collected->result.status, 200u);
    }
    // A throwing onComplete stays inside the transfer.
    HttpTransferDelegate d;
    std::atomic<bool> called{false};
    d.onComplete = [&](HttpTransferResult const&) {
        called = true;
        throw std::runtime_error("ignored");
    };
    auto handle = transport->startTransfer(server.url("/bytes?n=10"), defaultOptions(), std::move(d));
    ASSERT_TRUE(waitFor(called));
}

TEST_F(CancellationTest, DestroyingTheTransportLetsTransfersFinish) {
    auto transport = makePlatformHttpTransport();
    auto c = std::make_shared<Collected>();
    auto handle = transport->startTransfer(server.url("/trickle?n=5&delay_ms=50"), defaultOptions(), collectInto(c));
    transport.reset(); // returns once the transfer has ended
    EXPECT_EQ(c->completions, 1);
    EXPECT_FALSE(c->result.error);
    EXPECT_EQ(c->body.size(), 5u);
}

// A transport that only starts transfers: its runTransfer is the base class's, which waits for a
// transfer on the transport's own thread.
class StartingTransport final : public HttpTransport {
public:
    std::unique_ptr<HttpTransferHandle> startTransfer(std::string url, HttpRequestOptions const& options,
                                                      HttpTransferDelegate delegate) override {
        return inner->startTransfer(std::move(url), options, std::move(delegate));
    }
    std::unique_ptr<HttpTransport> inner = makePlatformHttpTransport();
};

// runTransfer on the platform transport (on the calling thread) and on the base class (waiting for
// another): bodies arrive whole, the stop question ends a stalled read, and once it says yes no
// callback follows.
TEST_F(CancellationTest, RunTransferStopsWhenTheCallerSays) {
    enum class Stop { Never, FromAnotherThread, AfterFirstBody, BeforeStart };
    struct Case {
        char const* target;
        Stop stop;
        bool completes;
        std::optional<std::size_t> bodyCalls; // when the count is known
    };
    const Case cases[] = {
        {"/bytes?n=300000", Stop::Never, true, std::nullopt},
        {"/trickle?n=10&delay_ms=30000", Stop::FromAnotherThread, false, 1},
        {"/trickle?n=10&delay_ms=50", Stop::AfterFirstBody, false, 1},
        {"/bytes?n=7", Stop::BeforeStart, false, 0},
    };
    const auto caller = std::this_thread::get_id();
    for (bool onCallersThread : {true, false}) {
        std::unique_ptr<HttpTransport> transport =
            onCallersThread ? makePlatformHttpTransport() : std::make_unique<StartingTransport>();
        for (auto const& c : cases) {
            FaultServer own(FaultServer::Tls::Off);
            ASSERT_TRUE(own.running());
            SCOPED_TRACE(std::string(c.target) + (onCallersThread ? " on the caller's thread" : " on another"));
            std::atomic<bool> stopNow{c.stop == Stop::BeforeStart};
            std::atomic<bool> firstByte{false};
            std::string body;
            std::size_t bodyCalls = 0;
            bool otherThread = false;
            HttpTransferDelegate delegate;
            delegate.onBody = [&](std::span<const std::uint8_t> bytes) {
                body.append(bytes.begin(), bytes.end());
                ++bodyCalls;
                otherThread = otherThread || std::this_thread::get_id() != caller;
                firstByte = true;
                if (c.stop == Stop::AfterFirstBody) stopNow = true;
            };
            std::thread stopper;
            if (c.stop == Stop::FromAnotherThread) {
                stopper = std::thread([&] {
                    waitFor(firstByte);
                    stopNow = true;
                });
            }
            auto options = defaultOptions();
            options.ioTimeout = std::chrono::seconds(60);
            const auto start = Clock::now();
            auto result = transport->runTransfer(own.url(c.target), options, std::move(delegate),
                                                 [&] { return stopNow.load(); });
            const auto took = Clock::now() - start;
            if (stopper.joinable()) stopper.join();
            auto path = std::string(c.target).substr(0, std::string(c.target).find('?'));
            EXPECT_EQ(curlFetch(own.url("/count?path=" + path)).output, c.stop == Stop::BeforeStart ? "0" : "1");
            if (c.completes) {
                EXPECT_FALSE(result.error);
                EXPECT_EQ(result.status, 200u);
                EXPECT_EQ(sha256Hex(body), sha256Hex(curlFetch(own.url(c.target)).output));
                EXPECT_EQ(otherThread, !onCallersThread);
            } else {
                ASSERT_TRUE(result.error);
                EXPECT_EQ(result.error->code, HttpTransportErrorCode::Cancelled);
                // The next byte is 30 s away and the read's own limit 60 s.
                EXPECT_LT(took, std::chrono::seconds(20));
            }
            if (c.bodyCalls) {
                EXPECT_EQ(bodyCalls, *c.bodyCalls);
            }
        }
    }
}

TEST_F(CancellationTest, ConcurrentTransfersShareThePool) {
    auto transport = makePlatformHttpTransport();
    std::vector<std::shared_ptr<Collected>> all;
    std::vector<std::unique_ptr<HttpTransferHandle>> handles;
    for (int i = 0; i < 24; ++i) {
        all.push_back(std::make_shared<Collected>());
        handles.push_back(
            transport->startTransfer(server.url("/bytes?n=" + std::to_string(1000 + i)), defaultOptions(),
                                     collectInto(all.back())));
    }
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(all[i]->waitComplete());
        EXPECT_FALSE(all[i]->result.error);
        EXPECT_EQ(all[i]->body.size(), 1000u + i);
        EXPECT_NE(all[i]->callbackThread, std::this_thread::get_id());
    }
    handles.clear();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(fetch(*transport, server.url("/bytes?n=3"))->result.error);
}

} // namespace
} // namespace tovarin::net_transport
