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
