// The transport against real loopback servers that misbehave on cue; curl, Python's http.client and
// zcat say what the right answer is.

#include "TransferCollector.h"

#include "EndpointConnect.h"
#include "NetPeers.h"

#include <tovarin/net_transport/HttpTransport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tovarin::net_transport {
namespace {

using namespace tovarin::net_testing;
using namespace tovarin::net_transport::testing;

// Starting servers and making certificates once per suite keeps the tests short. The price is
// shared state: connections from earlier tests count on these servers, so tests that count
// connections start a server of their own.
class TransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the certificates are written into the scratch directory, and the TLS
        // server is handed the certificates.
        scratch = new ScratchDir();
        certs = new TestCertificates(scratch->path());
        ASSERT_TRUE(certs->ok()) << certs->error();
        // Trust comes only through OpenSSL's own variable, as for any deployment.
        setenv("SSL_CERT_FILE", certs->caCert.c_str(), 1);
        plain = new FaultServer(FaultServer::Tls::Off);
        tls = new FaultServer(FaultServer::Tls::On, certs);
        ASSERT_TRUE(plain->running() && tls->running());
    }
    static void TearDownTestSuite() {
        // Reverse order of creation, so the TLS server goes before the certificates it was given,
        // and they go before their directory. If setup stopped early, the pointers not yet set are
        // null, and deleting null does nothing.
        delete tls;
        delete plain;
        delete certs;
        delete scratch;
    }

    static inline ScratchDir* scratch = nullptr;
    static inline TestCertificates* certs = nullptr;
    static inline FaultServer* plain = nullptr;
    static inline FaultServer* tls = nullptr;
};

// Three independent readers must agree on each body. The sizes cover an empty body, a single byte,
// an exact 64 KiB, and two that end off any such boundary: 262144 + 7 = 262151 leaves a last piece
// of 7 bytes after four full ones.
TEST_F(TransportTest, BodiesMatchCurlAndPythonOverPlainAndTls) {
    auto transport = makePlatformHttpTransport();
    for (auto* server : {plain, tls}) {
        for (int n : {0, 1, 65536, 262144 + 7, 3 * 1024 * 1024 + 11}) {
            auto url = server->url("/bytes?n=" + std::to_string(n));
            auto got = fetch(*transport, url);
            ASSERT_EQ(got->completions, 1);
            // GoogleTest evaluates the streamed text only when the check fails, so error-> is
            // reached only with an error present. The same pattern recurs throughout these tests.
            EXPECT_FALSE(got->result.error) << url << ": " << got->result.error->message;
            EXPECT_EQ(got->result.status, 200u);
            auto curl = curlFetch(url, certs->caCert);
            ASSERT_EQ(curl.exitCode, 0);
            EXPECT_EQ(sha256Hex(got->body), sha256Hex(curl.output)) << url;
            auto python = pythonFetch(url, certs->caCert);
            ASSERT_EQ(python.exitCode, 0) << python.output;
            // The script prints status, hash and size on one line, so a single comparison covers
            // all three.
            EXPECT_EQ(python.output, "200 " + sha256Hex(got->body) + " " + std::to_string(got->body.size()) + "\n");
            ASSERT_TRUE(got->head);
            // An empty optional compares unequal to any number, so for n = 0 this also demands a
            // declared length of 0, not a missing one.
            EXPECT_EQ(got->head->contentLength, static_cast<std::uint64_t>(n));
        }
    }
}

// curl's exit code for the same scripted fault says which class of failure it is.
TEST_F(TransportTest, FailureClassesAgreeWithCurl) {
    // The defaults for limit and ioTimeout are wide enough to stay out of the way; a row sets them
    // only when the limit itself is what should fail.
    struct Case {
        std::string url;
        std::vector<std::string> curlArgs;
        int curlExit;
        HttpTransportErrorCode code;
        std::uint64_t limit = 512ull << 20;
        int ioTimeout = 20;
    };
    int closedPort = freeLoopbackPort();
    // The curl arguments put curl under the same restriction as the transport. "--max-redirs 0"
    // refuses the first redirect, "--compressed" makes curl decode, and "--max-filesize 500"
    // matches the limit of 500. The silent row needs both sides shortened: "-m 1" for curl and an
    // ioTimeout of 1 for the transport.
    std::vector<Case> cases{
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", {}, 7, HttpTransportErrorCode::ConnectionFailed},
        {plain->url("/cut?n=100000&after=5000"), {}, 18, HttpTransportErrorCode::ResponseFailed},
        {tls->url("/cut?n=100000&after=5000"), {}, 18, HttpTransportErrorCode::ResponseFailed},
        {plain->url("/silent"), {"-m", "1"}, 28, HttpTransportErrorCode::TimedOut, 512ull << 20, 1},
        {plain->url("/redirect?code=301"), {"-L", "--max-redirs", "0"}, 47, HttpTransportErrorCode::RedirectRefused},
        {plain->url("/redirect?code=308"), {"-L", "--max-redirs", "0"}, 47, HttpTransportErrorCode::RedirectRefused},
        {plain->url("/bytes?n=1000"), {"--max-filesize", "500"}, 63, HttpTransportErrorCode::ResponseTooLarge, 500},
        {plain->url("/encoding?name=x-foo"), {"--compressed"}, 61, HttpTransportErrorCode::DecodingFailed},
        {plain->url("/gzipjunk?n=1000"), {"--compressed"}, 23, HttpTransportErrorCode::DecodingFailed},
        {plain->url("/endlesshead"), {}, 56, HttpTransportErrorCode::ResponseFailed},
        {plain->url("/rawlength?value=12x"), {}, 18, HttpTransportErrorCode::ResponseFailed},
    };
    auto transport = makePlatformHttpTransport();
    for (auto const& c : cases) {
        auto curlArgs = c.curlArgs;
        // Goes in front of the row's own arguments, on a copy, since the table is const.
        // Discarding the body leaves the exit code as the one thing compared.
        curlArgs.insert(curlArgs.begin(), {"-o", "/dev/null"});
        EXPECT_EQ(curlFetch(c.url, certs->caCert, curlArgs).exitCode, c.curlExit) << c.url;
        // Built afresh for each row, so a small limit or short timeout does not carry over to the
        // next one.
        auto options = defaultOptions();
        options.maxResponseBodyBytes = c.limit;
        options.ioTimeout = std::chrono::seconds(c.ioTimeout);
        auto got = fetch(*transport, c.url, options);
        // Exactly one completion: 0 would mean the wait ran out, 2 that a failure was reported
        // twice.
        ASSERT_EQ(got->completions, 1) << c.url;
        ASSERT_TRUE(got->result.error) << c.url;
        EXPECT_EQ(got->result.error->code, c.code) << c.url << ": " << got->result.error->message;
    }
}

TEST_F(TransportTest, PhaseFailuresNameTheirPhase) {
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    // One second instead of 20 keeps the wait on the silent server short.
    options.ioTimeout = std::chrono::seconds(1);
    auto silent = fetch(*transport, plain->url("/silent"), options);
    ASSERT_TRUE(silent->result.error);
    EXPECT_EQ(silent->result.error->code, HttpTransportErrorCode::TimedOut);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The prefix names the phase, and the rest of the message is left open because it comes
    // from lower layers.
    EXPECT_EQ(silent->result.error->message.rfind("read header: ", 0), 0u) << silent->result.error->message;
    EXPECT_EQ(silent->heads, 0);

    auto cut = fetch(*transport, plain->url("/cut?n=100000&after=5000"));
    ASSERT_TRUE(cut->result.error);
    EXPECT_EQ(cut->result.error->message.rfind("read body: ", 0), 0u) << cut->result.error->message;
    // A failure in the body keeps what came before it: the status from the head and the 5000 bytes
    // already handed to onBody. Bytes in hand therefore do not mean success; a caller has to look
    // at the error.
    EXPECT_EQ(cut->result.status, 200u);
    EXPECT_EQ(cut->body.size(), 5000u);

    auto refused = fetch(*transport, "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/");
    ASSERT_TRUE(refused->result.error);
    EXPECT_EQ(refused->result.error->message.rfind("connect: ", 0), 0u) << refused->result.error->message;
}

// The limit is inclusive: after five interim heads the final answer is still read, and a sixth
// ends the transfer. With six, heads stays 0, so none of the interim heads was passed to onHead.
TEST_F(TransportTest, InterimResponsesAreSkippedUpToFive) {
    auto transport = makePlatformHttpTransport();
    auto five = fetch(*transport, plain->url("/interim?count=5"));
    EXPECT_FALSE(five->result.error);
    EXPECT_EQ(five->body, "ok");
    // curl agrees that five interim heads and a final 200 is an ordinary answer.
    EXPECT_EQ(curlFetch(plain->url("/interim?count=5")).output, "ok");
    auto six = fetch(*transport, plain->url("/interim?count=6"));
    ASSERT_TRUE(six->result.error);
    EXPECT_EQ(six->result.error->code, HttpTransportErrorCode::RequestFailed);
    EXPECT_EQ(six->result.error->message, "too many interim responses");
    EXPECT_EQ(six->heads, 0);
}

TEST_F(TransportTest, RedirectsAreRefusedOnlyWithALocation) {
    auto transport = makePlatformHttpTransport();
    for (int code : {301, 302, 303, 307, 308}) {
        auto got = fetch(*transport, plain->url("/redirect?code=" + std::to_string(code)));
        ASSERT_TRUE(got->result.error) << code;
        EXPECT_EQ(got->result.error->code, HttpTransportErrorCode::RedirectRefused);
        EXPECT_EQ(got->result.error->message, "redirect refused");
        // onHead does not run for a refused redirect, so the status in the result is how the
        // caller learns which redirect it was.
        EXPECT_EQ(got->result.status, static_cast<std::uint32_t>(code));
        EXPECT_EQ(got->heads, 0);
    }
    // Without a Location there is nothing to follow, so the same 302 is an ordinary answer: no
    // error, and its head is delivered.
    auto bare = fetch(*transport, plain->url("/redirect?code=302&location=0"));
    EXPECT_FALSE(bare->result.error);
    EXPECT_EQ(bare->result.status, 302u);
    EXPECT_EQ(bare->heads, 1);
}

// These refusals are decided from the head alone. heads == 0 shows that a caller is not given a
// head whose body it will not receive, though the result still carries the status.
TEST_F(TransportTest, HeadChecksRefuseBeforeOnHead) {
    auto transport = makePlatformHttpTransport();
    struct Case {
        std::string target;
        HttpTransportErrorCode code;
        std::string message;
    };
    std::vector<Case> cases{
        {"/encoding?name=br", HttpTransportErrorCode::DecodingFailed, "unsupported content encoding"},
        {"/encoding?name=x-gzip", HttpTransportErrorCode::DecodingFailed, "unsupported content encoding"},
    };
    for (auto const& c : cases) {
        auto got = fetch(*transport, plain->url(c.target));
        ASSERT_TRUE(got->result.error) << c.target;
        EXPECT_EQ(got->result.error->code, c.code);
        EXPECT_EQ(got->result.error->message, c.message);
        EXPECT_EQ(got->result.status, 200u);
        EXPECT_EQ(got->heads, 0);
    }
    auto options = defaultOptions();
    // The limit is inclusive: a declared 1000 bytes fails against 999 and passes against 1000. The
    // failure comes with no head delivered, so the declared length is enough to refuse and the
    // body need not be read first.
    options.maxResponseBodyBytes = 999;
    auto large = fetch(*transport, plain->url("/bytes?n=1000"), options);
    ASSERT_TRUE(large->result.error);
    EXPECT_EQ(large->result.error->code, HttpTransportErrorCode::ResponseTooLarge);
    EXPECT_EQ(large->heads, 0);
    options.maxResponseBodyBytes = 1000;
    EXPECT_FALSE(fetch(*transport, plain->url("/bytes?n=1000"), options)->result.error);

    // An oversized head is reported as a failed response in the header phase. ResponseTooLarge is
    // kept for the body limit, so a caller does not try to cure this by raising
    // maxResponseBodyBytes.
    auto bigHead = fetch(*transport, plain->url("/bighead?n=9000"));
    ASSERT_TRUE(bigHead->result.error);
    EXPECT_EQ(bigHead->result.error->code, HttpTransportErrorCode::ResponseFailed);
    EXPECT_EQ(bigHead->result.error->message.rfind("read header: ", 0), 0u);
}

// error describes the exchange, not the server's verdict: a 503 or 404 that arrives whole has no
// error, and callers must check the status themselves.
TEST_F(TransportTest, ErrorStatusesAreCompletedExchanges) {
    auto transport = makePlatformHttpTransport();
    auto got = fetch(*transport, plain->url("/status?code=503&n=300&retry_after=7"));
    EXPECT_FALSE(got->result.error);
    EXPECT_EQ(got->result.status, 503u);
    EXPECT_EQ(got->body.size(), 300u);
    ASSERT_TRUE(got->head);
    // The server's 7 seconds arrive as 7000 milliseconds, the conversion parseRetryAfterSeconds
    // makes.
    EXPECT_EQ(got->head->retryAfter, 7000);
    auto missing = fetch(*transport, plain->url("/nothing-here"));
    EXPECT_FALSE(missing->result.error);
    EXPECT_EQ(missing->result.status, 404u);
}

// The request as the server read it: the fields the transport owns, and the caller's own.
TEST_F(TransportTest, RequestFieldsAsWritten) {
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    // The two X-Twice entries differ only in case and so name one field. The later one replaces
    // the earlier, which the checks for "two" present and "one" absent confirm.
    options.headers = {{"Accept", "application/json"}, {"X-Twice", "one"}, {"x-twice", "two"}};
    auto get = fetch(*transport, plain->url("/echo"), options);
    ASSERT_FALSE(get->result.error);
    auto const& echo = get->body;
    // Each search below includes the line breaks around the field, so it matches a whole line and
    // not part of another one.
    EXPECT_EQ(echo.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << echo;
    EXPECT_NE(echo.find("\r\nHost: 127.0.0.1:" + std::to_string(plain->port()) + "\r\n"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\r\nUser-Agent: TOVarinNetTransport/1.0\r\n"), std::string::npos);
    EXPECT_NE(echo.find("\r\nAccept: application/json\r\n"), std::string::npos);
    // The caller's Accept must replace the wildcard value, not travel beside it.
    EXPECT_EQ(echo.find("*/*"), std::string::npos);
    EXPECT_NE(echo.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_NE(echo.find(": two\r\n"), std::string::npos);
    EXPECT_EQ(echo.find(": one\r\n"), std::string::npos);
    // A GET without a body sends no length at all, whereas the empty POST below must state a
    // length of 0.
    EXPECT_EQ(echo.find("Content-Length"), std::string::npos);

    auto post = defaultOptions();
    post.method = HttpMethod::Post;
    auto emptyPost = fetch(*transport, plain->url("/echo"), post);
    EXPECT_NE(emptyPost->body.find("\r\nContent-Length: 0\r\n"), std::string::npos) << emptyPost->body;
    // The blank line directly after the length and the "abc" directly after that show that the
    // body follows the head with nothing in between.
    post.body = {'a', 'b', 'c'};
    auto fullPost = fetch(*transport, plain->url("/echo"), post);
    EXPECT_NE(fullPost->body.find("\r\nContent-Length: 3\r\n\r\nabc"), std::string::npos) << fullPost->body;

    // Byte offsets in a Range count the bytes of the representation sent. Accepting gzip would
    // make them offsets into compressed data, so a Range request asks for identity instead.
    auto range = defaultOptions();
    range.headers = {{"Range", "bytes=5-"}};
    auto ranged = fetch(*transport, plain->url("/echo"), range);
    EXPECT_NE(ranged->body.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << ranged->body;
}

// The transport does not judge a range answer: a 200 to a Range request and a mismatched
// Content-Range reach the caller as sent (curl -r sees the same), for the caller to refuse.
TEST_F(TransportTest, RangeAnswersArriveAsSent) {
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    options.headers = {{"Range", "bytes=5-"}};
    for (auto target : {"/range?n=1000", "/badrange?n=1000"}) {
        auto url = plain->url(target);
        auto got = fetch(*transport, url, options);
        ASSERT_FALSE(got->result.error) << target;
        // The -w format appends a newline and the status after the body. Splitting at the last
        // newline recovers both, even when the body contains newlines itself: "abc\n206" gives
        // body "abc" and status "206".
        auto curl = runCommand({"curl", "-s", "-r", "5-", "-w", "\n%{http_code}", url});
        auto status = curl.output.substr(curl.output.rfind('\n') + 1);
        EXPECT_EQ(std::to_string(got->result.status), status) << target;
        EXPECT_EQ(got->body, curl.output.substr(0, curl.output.rfind('\n'))) << target;
    }
    auto bad = fetch(*transport, plain->url("/badrange?n=1000"), options);
    ASSERT_TRUE(bad->head);
    bool found = false;
    // The comparison is exact, so it also requires the field name to arrive in lower case.
    for (auto const& [name, value] : bad->head->headers) found |= name == "content-range" && value == "bytes 0-9/1000";
    EXPECT_TRUE(found);
}

// A gzip stream may be several members in a row, and all of them belong to the body. A decoder
// that stopped after the first would pass for 1 and fail the size and hash checks for 2 and 3.
TEST_F(TransportTest, GzipBodiesDecodeAsZcatDoes) {
    auto transport = makePlatformHttpTransport();
    for (int members : {1, 2, 3}) {
        auto url = plain->url("/gzip?members=" + std::to_string(members) + "&n=300000");
        auto got = fetch(*transport, url);
        ASSERT_FALSE(got->result.error) << got->result.error->message;
        ASSERT_TRUE(got->head);
        // Any length on the wire would count compressed bytes, so the head leaves contentLength
        // empty once the body is decoded.
        EXPECT_FALSE(got->head->contentLength);
        auto raw = scratch->path() / ("raw" + std::to_string(members) + ".gz");
        // Without "--compressed" curl stores the bytes as sent, which leaves the decoding to zcat
        // as an independent reference.
        ASSERT_EQ(runCommand({"curl", "-s", "-o", raw.string(), url}).exitCode, 0);
        auto zcat = runCommand({"zcat", raw.string()});
        ASSERT_EQ(zcat.exitCode, 0);
        EXPECT_EQ(got->body.size(), zcat.output.size());
        EXPECT_EQ(sha256Hex(got->body), sha256Hex(zcat.output));
    }
    // A stream that ends early must be an error even though part of it decoded well. zcat's
    // non-zero exit on the same bytes confirms that the stream really is incomplete.
    auto cutUrl = plain->url("/gzipcut?n=5000");
    auto cut = fetch(*transport, cutUrl);
    ASSERT_TRUE(cut->result.error);
    EXPECT_EQ(cut->result.error->message, "incomplete gzip stream");
    auto raw = scratch->path() / "cut.gz";
    ASSERT_EQ(runCommand({"curl", "-s", "-o", raw.string(), cutUrl}).exitCode, 0);
    EXPECT_NE(runCommand({"zcat", raw.string()}).exitCode, 0);
}

TEST_F(TransportTest, BodyLimitHoldsAgainstEndlessData) {
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    // 1 << 20 is 1048576 bytes. For the gzip target the limit has to hold for the decoded bytes,
    // since those are what reach the body; a limit on compressed input alone would let a small
    // stream expand past it.
    options.maxResponseBodyBytes = 1 << 20;
    for (auto target : {"/endless", "/endlessgzip"}) {
        auto got = fetch(*transport, plain->url(target), options);
        ASSERT_EQ(got->completions, 1) << target;
        ASSERT_TRUE(got->result.error) << target;
        EXPECT_EQ(got->result.error->code, HttpTransportErrorCode::ResponseTooLarge) << got->result.error->message;
        // Whatever was delivered before the failure stays within the limit too, so a caller can
        // size a buffer by it.
        EXPECT_LE(got->body.size(), options.maxResponseBodyBytes);
    }
}

// A body or a head that drips under the idle timeout ends once a whole window passes below the
// rate floor, as a timeout (retryable), over plain and TLS; a response at the floor's pace or
// without a floor arrives whole.
TEST_F(TransportTest, ABodyBelowTheRateFloorEndsAfterOneWindow) {
    struct Case {
        const char* target;
        std::uint64_t floorBytes; // over a 2 s window
        bool endsSlow;
    };
    // The rows that pass at 50 ms and without a floor last about 3 s (60 x 50 ms, 12 x 250 ms),
    // longer than one 2 s window, so they really outlive a rate check. Pauses of 250 ms at most
    // stay far below the 20 s idle timeout, which therefore cannot be what ends the slow rows.
    const Case cases[] = {
        {"/trickle?n=100&delay_ms=250", 10, true},    // 8 bytes a window
        {"/trickle?n=60&delay_ms=50", 10, false},     // 40 bytes a window
        {"/trickle?n=12&delay_ms=250", 0, false},     // no floor
        {"/tricklehead?n=10&delay_ms=250", 10, true}, // a 39-byte head, 8 bytes a window
        {"/tricklehead?n=10&delay_ms=20", 10, false}, // the same head, 100 bytes a window
    };
    auto transport = makePlatformHttpTransport();
    for (FaultServer* server : {plain, tls}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target);
            auto options = defaultOptions();
            // A value of 0 turns the floor off; the third row relies on this.
            options.minimumWindowBytes = c.floorBytes;
            options.rateWindow = std::chrono::seconds(2);
            auto got = fetch(*transport, server->url(c.target), options);
            ASSERT_EQ(got->completions, 1);
            if (!c.endsSlow) {
                ASSERT_FALSE(got->result.error) << got->result.error->message;
                continue;
            }
            ASSERT_TRUE(got->result.error);
            EXPECT_EQ(got->result.error->code, HttpTransportErrorCode::TimedOut);
            // The code is TimedOut for other timeouts too, so the message is what ties this ending
            // to the rate floor.
            EXPECT_NE(got->result.error->message.find("below the minimum rate"), std::string::npos)
                << got->result.error->message;
            // Ended by the floor, not by the end of the body (100 bytes take 25 s).
            EXPECT_LT(got->body.size(), 40U);
        }
    }
}

// A body of one-byte chunks arrives as the same bytes as one of declared length, over plain and
// TLS, in a few large pieces rather than a delegate call per chunk.
TEST_F(TransportTest, OneByteChunksArriveInLargePieces) {
    auto transport = makePlatformHttpTransport();
    for (FaultServer* server : {plain, tls}) {
        auto whole = fetch(*transport, server->url("/bytes?n=200000"));
        ASSERT_FALSE(whole->result.error) << whole->result.error->message;
        auto chunked = fetch(*transport, server->url("/chunks?n=200000"));
        ASSERT_FALSE(chunked->result.error) << chunked->result.error->message;
        EXPECT_EQ(sha256Hex(chunked->body), sha256Hex(whole->body));
        EXPECT_EQ(chunked->body.size(), 200000U);
        // 200,000 bytes in 64 KiB socket reads: a handful of pieces, whatever the chunking.
        EXPECT_LT(chunked->bodyCalls, 200U);
    }
}

TEST_F(TransportTest, KeepAliveReusesOneConnection) {
    // Its own server, because /stats reports connections since the server started, and the shared
    // ones have served other tests.
    FaultServer own(FaultServer::Tls::On, certs);
    auto transport = makePlatformHttpTransport();
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(fetch(*transport, own.url("/bytes?n=1000"))->result.error);
    auto stats = fetch(*transport, own.url("/stats"));
    EXPECT_EQ(stats->body, "1");
    // Connection: close and HTTP/1.0 without keep-alive are not pooled.
    fetch(*transport, own.url("/close"));
    fetch(*transport, own.url("/http10?keepalive=0"));
    EXPECT_EQ(fetch(*transport, own.url("/stats"))->body, "3");
}

// Five connections at once, twice: the pool keeps four of the first five, so the second round opens
// exactly one more.
TEST_F(TransportTest, PoolKeepsFourIdleConnectionsPerEndpoint) {
    FaultServer own(FaultServer::Tls::Off);
    auto transport = makePlatformHttpTransport();
    auto round = [&] {
        std::vector<std::shared_ptr<Collected>> all;
        std::vector<std::unique_ptr<HttpTransferHandle>> handles;
        // Each answer takes long enough that all five are in progress together, so none can take
        // over a connection another has finished with. The handles stay in the vector until every
        // wait is over, because destroying one early could end its transfer.
        for (int i = 0; i < 5; ++i) {
            all.push_back(std::make_shared<Collected>());
            handles.push_back(
                transport->startTransfer(own.url("/trickle?n=2&delay_ms=1500"), defaultOptions(), collectInto(all[i])));
        }
        for (auto& c : all) {
            ASSERT_TRUE(c->waitComplete());
            EXPECT_FALSE(c->result.error);
        }
    };
    round();
    // curl asks for the count so that the question does not touch the pool being measured. The
    // final figure is exact: a pool that kept all five would end at 7, one that kept three at 9.
    EXPECT_EQ(curlFetch(own.url("/stats")).output, "6"); // five, and curl's own
    round();
    EXPECT_EQ(curlFetch(own.url("/stats")).output, "8"); // one more, and curl's second
}

TEST_F(TransportTest, GetIsRepeatedOnceWhenThePooledConnectionWasClosed) {
    FaultServer own(FaultServer::Tls::Off);
    auto transport = makePlatformHttpTransport();
    // The server drops the connection after answering; the transport pooled it all the same.
    ASSERT_FALSE(fetch(*transport, own.url("/dropidle"))->result.error);
    // The pooled connection is already dead, so this GET succeeds only by being sent again on a
    // new one. The count of 1 below shows that the server received the request once.
    auto again = fetch(*transport, own.url("/bytes?n=10"));
    EXPECT_FALSE(again->result.error) << again->result.error->message;
    EXPECT_EQ(again->body.size(), 10u);
    EXPECT_EQ(fetch(*transport, own.url("/count?path=/bytes"))->body, "1");

    ASSERT_FALSE(fetch(*transport, own.url("/dropidle"))->result.error);
    // A POST may have taken effect before the connection was lost, and sending it again could
    // apply it twice. It therefore fails with ConnectionFailed, and the decision to retry is left
    // to the caller.
    auto post = defaultOptions();
    post.method = HttpMethod::Post;
    auto failed = fetch(*transport, own.url("/echo"), post);
    ASSERT_TRUE(failed->result.error);
    EXPECT_EQ(failed->result.error->code, HttpTransportErrorCode::ConnectionFailed);
}

TEST_F(TransportTest, TlsRefusesWrongNamesAndUntrustedAuthorities) {
    // The option flags are positional. As used in these tests, the first gives the server a
    // certificate with the wrong names, the second limits it to old TLS versions, and the third
    // puts it on ::1.
    FaultServer wrong(FaultServer::Tls::On, certs, FaultServerOptions{true, false});
    FaultServer old(FaultServer::Tls::On, certs, FaultServerOptions{false, true});
    auto transport = makePlatformHttpTransport();
    auto port = std::to_string(wrong.port());
    // Address and name take different paths through the certificate check, so both must be
    // refused.
    for (auto url : {"https://127.0.0.1:" + port + "/bytes?n=5", "https://localhost:" + port + "/bytes?n=5"}) {
        EXPECT_EQ(curlFetch(url, certs->caCert, {"-o", "/dev/null"}).exitCode, 60) << url;
        auto got = fetch(*transport, url);
        ASSERT_TRUE(got->result.error) << url;
        EXPECT_EQ(got->result.error->code, HttpTransportErrorCode::TlsFailed) << got->result.error->message;
        EXPECT_EQ(got->result.error->message.rfind("tls handshake: ", 0), 0u);
    }
    // The right certificate by name works as well as by address.
    auto byName = fetch(*transport, "https://localhost:" + std::to_string(tls->port()) + "/bytes?n=5");
    EXPECT_FALSE(byName->result.error) << byName->result.error->message;

    // Only TLS 1.0 and 1.1 on offer: curl can still talk to it, the transport refuses.
    EXPECT_EQ(curlFetch(old.url("/bytes?n=5"), certs->caCert, {"-o", "/dev/null", "--tlsv1.0", "--tls-max", "1.1",
                                                               "--ciphers", "DEFAULT:@SECLEVEL=0"})
                  .exitCode,
              0);
    EXPECT_EQ(curlFetch(old.url("/bytes?n=5"), certs->caCert, {"-o", "/dev/null", "--tlsv1.2"}).exitCode, 35);
    auto oldTls = fetch(*transport, old.url("/bytes?n=5"));
    ASSERT_TRUE(oldTls->result.error);
    EXPECT_EQ(oldTls->result.error->code, HttpTransportErrorCode::TlsFailed);
}

// A name is sent as the server name; an address never is (curl behaves the same).
TEST_F(TransportTest, ServerNameGoesToNamesOnly) {
    auto transport = makePlatformHttpTransport();
    auto port = std::to_string(tls->port());
    EXPECT_EQ(fetch(*transport, "https://localhost:" + port + "/sni")->body, "localhost");
    EXPECT_EQ(curlFetch("https://localhost:" + port + "/sni", certs->caCert).output, "localhost");
    EXPECT_EQ(fetch(*transport, "https://127.0.0.1:" + port + "/sni")->body, "none");
    EXPECT_EQ(curlFetch("https://127.0.0.1:" + port + "/sni", certs->caCert).output, "none");
}

// ::1 in brackets: resolved, sent as the Host, and checked against the certificate's address.
TEST_F(TransportTest, Ipv6LoopbackOverPlainAndTls) {
    FaultServer plain6(FaultServer::Tls::Off, nullptr, FaultServerOptions{false, false, true});
    FaultServer tls6(FaultServer::Tls::On, certs, FaultServerOptions{false, false, true});
    FaultServer wrong6(FaultServer::Tls::On, certs, FaultServerOptions{true, false, true});
    // Stops here on a machine without an IPv6 loopback, instead of failing later with connection
    // errors that look like transport faults.
    ASSERT_TRUE(plain6.running() && tls6.running() && wrong6.running());
    auto transport = makePlatformHttpTransport();
    auto echo = fetch(*transport, plain6.url("/echo"));
    ASSERT_FALSE(echo->result.error) << echo->result.error->message;
    // The brackets belong in the Host field, where they separate the address from the port.
    EXPECT_NE(echo->body.find("\r\nHost: [::1]:" + std::to_string(plain6.port()) + "\r\n"), std::string::npos);
    auto body = fetch(*transport, tls6.url("/bytes?n=70000"));
    ASSERT_FALSE(body->result.error) << body->result.error->message;
    EXPECT_EQ(sha256Hex(body->body), sha256Hex(curlFetch(tls6.url("/bytes?n=70000"), certs->caCert).output));
    // The counterpart to the success above: without it, a transport that skipped the address check
    // would pass.
    auto wrong = fetch(*transport, wrong6.url("/bytes?n=5"));
    ASSERT_TRUE(wrong->result.error);
    EXPECT_EQ(wrong->result.error->code, HttpTransportErrorCode::TlsFailed);
    EXPECT_EQ(curlFetch(wrong6.url("/bytes?n=5"), certs->caCert, {"-o", "/dev/null"}).exitCode, 60);
}

TEST_F(TransportTest, UntrustedAuthorityFails) {
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    std::string saved = std::getenv("SSL_CERT_FILE");
    setenv("SSL_CERT_FILE", certs->otherCaCert.c_str(), 1);
    {
        // Created after the variable was changed, so it takes its trust from the other authority.
        // That authority is a real one that did not sign this server's certificate, so the
        // handshake fails on trust, not on a missing file.
        auto transport = makePlatformHttpTransport();
        EXPECT_EQ(curlFetch(tls->url("/bytes?n=5"), certs->otherCaCert, {"-o", "/dev/null"}).exitCode, 60);
        auto got = fetch(*transport, tls->url("/bytes?n=5"));
        ASSERT_TRUE(got->result.error);
        EXPECT_EQ(got->result.error->code, HttpTransportErrorCode::TlsFailed);
        // Plain http on the same transport is unaffected.
        EXPECT_FALSE(fetch(*transport, plain->url("/bytes?n=5"))->result.error);
    }
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
}

TEST_F(TransportTest, RefusalsBeforeAnyConnection) {
    auto transport = makePlatformHttpTransport();
    // Plain http is accepted for loopback hosts only, so the URL itself is refused and the test
    // needs no network.
    auto bad = fetch(*transport, "http://example.com/");
    ASSERT_TRUE(bad->result.error);
    EXPECT_EQ(bad->result.error->message, "invalid URL");
    auto options = defaultOptions();
    options.body = {1};
    // Both the request and the URL are bad here; the message shows that the request rules are
    // checked first.
    auto both = fetch(*transport, "ftp://x/", options);
    EXPECT_EQ(both->result.error->message, "this method carries no request body");
    auto zero = defaultOptions();
    // A total of zero has expired before any work begins, so even a healthy server gives a
    // timeout, with a message that names the startup.
    zero.totalTimeout = std::chrono::seconds(0);
    auto late = fetch(*transport, plain->url("/bytes?n=5"), zero);
    ASSERT_TRUE(late->result.error);
    EXPECT_EQ(late->result.error->code, HttpTransportErrorCode::TimedOut);
    EXPECT_EQ(late->result.error->message, "total request deadline exceeded during startup");
}

// The body would take 10 s (100 bytes, 100 ms apart) and the idle timeout is 60 s, so the total of
// 1 s is the only limit that can end this transfer. About ten bytes arrive by then, far short of
// 100.
TEST_F(TransportTest, TotalDeadlineCapsThePhase) {
    auto transport = makePlatformHttpTransport();
    auto options = defaultOptions();
    options.ioTimeout = std::chrono::seconds(60);
    options.totalTimeout = std::chrono::seconds(1);
    auto got = fetch(*transport, plain->url("/trickle?n=100&delay_ms=100"), options);
    ASSERT_TRUE(got->result.error);
    EXPECT_EQ(got->result.error->code, HttpTransportErrorCode::TimedOut) << got->result.error->message;
    EXPECT_LT(got->body.size(), 100u);
}

// A silent first endpoint must not eat the whole connect budget.
TEST_F(TransportTest, ConnectSlicesLeaveTimeForTheNextEndpoint) {
    SilentListener silent;
    ASSERT_TRUE(silent.ok());
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    std::mutex mutex;
    // The silent endpoint comes first on purpose. If it were given the full 4 s, nothing would be
    // left for the second, and the call would return a timeout.
    std::vector<boost::asio::ip::tcp::endpoint> endpoints{
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(silent.port())},
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(plain->port())}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    auto error = connectEndpointsInSlices(io, stream, endpoints, deadline, mutex, {});
    EXPECT_FALSE(error) << error.message();
    // Success alone does not say which endpoint answered; the remote port does.
    EXPECT_EQ(stream.socket().remote_endpoint().port(), plain->port());
    // Alone, the silent endpoint times out.
    boost::beast::tcp_stream lone(io);
    auto timedOut = connectEndpointsInSlices(io, lone, {endpoints[0]}, std::chrono::steady_clock::now() +
                                                                            std::chrono::seconds(1), mutex, {});
    EXPECT_EQ(timedOut, boost::beast::error::timeout);
}

} // namespace
} // namespace tovarin::net_transport
