// The blocking request against the fault server: answers, failures and stops.

#include "TransferCollector.h"

#include "NetPeers.h"

#include <tovarin/net_transport/BlockingRequest.h>

#include <gtest/gtest.h>

namespace tovarin::net_transport {
namespace {

using namespace tovarin::net_testing;
using namespace tovarin::net_transport::testing;

class BlockingRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }
    FaultServer server{FaultServer::Tls::Off};
};

// Counts startTransfer calls of the platform transport it wraps.
class CountingTransport : public HttpTransport {
public:
    std::unique_ptr<HttpTransferHandle> startTransfer(std::string url, HttpRequestOptions const& options,
                                                      HttpTransferDelegate delegate) override {
        ++starts;
        return inner->startTransfer(std::move(url), options, std::move(delegate));
    }
    std::unique_ptr<HttpTransport> inner = makePlatformHttpTransport();
    int starts = 0;
};

TEST_F(BlockingRequestTest, AnswersCarryStatusHeadAndWholeBody) {
    auto url = server.url("/status?code=503&n=70000");
    auto response = blockingRequest(url, defaultOptions(), {});
    EXPECT_TRUE(response.answered());
    EXPECT_EQ(response.status, 503u);
    ASSERT_TRUE(response.head);
    auto curl = curlFetch(url);
    EXPECT_EQ(sha256Hex(response.body), sha256Hex(curl.output));
}

TEST_F(BlockingRequestTest, RefusalsAndStopsAreNotAnswers) {
    auto options = defaultOptions();
    options.body = {1};
    auto refused = blockingRequest(server.url("/bytes?n=5"), options, {});
    EXPECT_FALSE(refused.answered());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message, "this method carries no request body");
    EXPECT_EQ(refused.status, 0u);

    CountingTransport transport;
    std::stop_source early;
    early.request_stop();
    auto stopped = blockingRequest(transport, server.url("/bytes?n=5"), defaultOptions(), early.get_token());
    EXPECT_EQ(transport.starts, 0);
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->code, HttpTransportErrorCode::Cancelled);
    EXPECT_EQ(stopped.error->message, "");
}

// A stop while the body trickles in returns at once with what arrived, not after the next byte.
TEST_F(BlockingRequestTest, StopMidBodyReturnsPromptly) {
    CountingTransport transport;
    std::stop_source stop;
    auto options = defaultOptions();
    options.ioTimeout = std::chrono::seconds(60);
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        // Give the head and the first byte time to arrive; the next byte is 30 s away.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stoppedAt = Clock::now();
        stop.request_stop();
    });
    auto response = blockingRequest(transport, server.url("/trickle?n=10&delay_ms=30000"), options, stop.get_token());
    auto returnedAt = Clock::now();
    stopper.join();
    EXPECT_FALSE(response.answered());
    ASSERT_TRUE(response.error);
    // The cancelled transfer may complete (with its status) before the stop wakes the caller: a
    // completed result wins, and either way it is a cancellation.
    EXPECT_EQ(response.error->code, HttpTransportErrorCode::Cancelled);
    EXPECT_LT(returnedAt - stoppedAt, std::chrono::seconds(10));
}

} // namespace
} // namespace tovarin::net_transport
