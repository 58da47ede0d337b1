#pragma once

// The runtime's one HTTP/1.1 client: an abstract transport that runs each request as a transfer on a
// thread of its own, or on the thread of a caller that waits for it, and reports to a delegate of
// three callbacks. Failures are values, never exceptions; an HTTP error status is a completed
// exchange.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::net_transport {

enum class HttpMethod : std::uint32_t { Get = 0, Post = 1, Delete = 2 };

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestOptions {
    HttpMethod method = HttpMethod::Get;
    HttpHeaderList headers;
    std::vector<std::uint8_t> body; // only Post may carry one
    std::uint64_t maxResponseBodyBytes = 0;
    std::chrono::seconds resolveTimeout{0};
    std::chrono::seconds connectTimeout{0};
    std::chrono::seconds ioTimeout{0}; // each of: handshake, write, head, every body read
    std::chrono::seconds totalTimeout{0}; // from startTransfer; caps every phase
    // The slowest a body may arrive: fewer than `minimumWindowBytes` body bytes over any
    // `rateWindow` (judged once the body has run that long) ends the transfer as TimedOut, so a
    // server that drips bytes cannot hold a transfer open under its idle timeout. 0: no floor.
    std::uint64_t minimumWindowBytes = 16 * 1024;
    std::chrono::seconds rateWindow{30};
    std::string userAgent;
};

struct HttpResponseHead {
    std::uint32_t status = 0;
    HttpHeaderList headers; // names lower-cased, values as received, in arrival order
    std::optional<std::uint64_t> contentLength; // identity-coded bodies only
    std::optional<std::int64_t> retryAfter; // milliseconds
};

enum class HttpTransportErrorCode : std::uint32_t {
    Cancelled = 0,
    ResolveFailed = 1,
    ConnectionFailed = 2,
    TlsFailed = 3,
    TimedOut = 4,
    ResponseFailed = 5,
    RedirectRefused = 6,
    ResponseTooLarge = 7,
    DecodingFailed = 8,
    RequestFailed = 9,
};

struct HttpTransportError {
    HttpTransportErrorCode code = HttpTransportErrorCode::RequestFailed;
    std::string message;
};

struct HttpTransferResult {
    std::optional<HttpTransportError> error; // absent when the exchange completed
    std::uint32_t status = 0; // the response status when one arrived
};

// Callbacks run on the transfer's thread (see runTransfer); an empty member is skipped.
struct HttpTransferDelegate {
    std::function<void(HttpResponseHead const&)> onHead;
    std::function<void(std::span<const std::uint8_t>)> onBody;
    std::function<void(HttpTransferResult const&)> onComplete;
};

class HttpTransferHandle {
public:
    // Cancels the transfer; no callback starts afterwards (see cancel()).
    virtual ~HttpTransferHandle() = default;
    // Asks the transfer to stop; the one completion still due then carries Cancelled. From another
    // thread it returns once no head or body callback is running.
    virtual void cancel() = 0;
};

class HttpTransport {
public:
    // Transfers already started run on to their end.
    virtual ~HttpTransport() = default;
    // Never null and never throws for a bad request: every problem reaches onComplete, possibly
    // before this returns.
    virtual std::unique_ptr<HttpTransferHandle> startTransfer(std::string url, HttpRequestOptions const& options,
                                                              HttpTransferDelegate delegate) = 0;
    // One transfer for a caller that would only wait for it: returns its result (onComplete is not
    // called). `stop` is asked after each head or body callback and every few milliseconds while
    // the transfer waits; once it answers true the transfer ends as Cancelled. This one starts a
    // transfer and waits; a transport may run it on the calling thread instead, callbacks included,
    // which spares a request two thread hand-offs.
    virtual HttpTransferResult runTransfer(std::string url, HttpRequestOptions const& options,
                                           HttpTransferDelegate delegate, std::function<bool()> const& stop);
};

std::unique_ptr<HttpTransport> makePlatformHttpTransport();
std::unique_ptr<HttpTransport> makeBeastHttpTransport();

// A per-host extra trust authority for development servers; none in this system.
struct DevelopmentTlsAuthority {
    std::string key;
    std::string pem; // one or more X.509 certificates
};
std::optional<DevelopmentTlsAuthority> developmentTlsAuthorityForHost(std::string_view host);

} // namespace tovarin::net_transport
