/*
 * Runs HTTP/1.1 transfers over TCP or TLS, turning each asynchronous step into a blocking one on
 * the connection's own event loop. A transfer starts on a thread of its own or on its caller's;
 * both ways lead to runSteps, which takes an idle Session or makes one, opens it, and has
 * performRequest write the request and stream head and body to the delegate. The handle and the
 * working thread share a TransferControl: cancel and release flags, the session in use, and the
 * lock callbacks run under. BeastTransportState outlasts single transfers and keeps idle
 * connections and TLS contexts.
 */
#include "EndpointConnect.h"

#include <tovarin/net_transport/HttpTransport.h>
#include <tovarin/net_transport/detail/GzipDecoder.h>
#include <tovarin/net_transport/detail/RequestModel.h>
#include <tovarin/net_transport/detail/TransportUrl.h>

#include <deque>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace tovarin::net_transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using detail::endpointKey;
using detail::ParsedTransportUrl;
using detail::makeError;

// Names no authority for any host, so clientContextFor gives https URLs the one shared context.
std::optional<DevelopmentTlsAuthority> developmentTlsAuthorityForHost(std::string_view) { return std::nullopt; }

namespace {

// Idle connections kept for one endpoint key. When a fifth comes back, BeastTransportState::put
// closes the one that was returned longest ago.
constexpr std::size_t kPoolPerEndpoint = 4;
constexpr std::size_t kBodyBuffer = 256 * 1024; // bytes of raw body per read step
// Also the least free room for which a body step goes on reading: with 200 KiB of the 256 KiB
// buffer filled, the 56 KiB left are fewer than this, and the bytes are handed on.
constexpr std::size_t kReadCapacity = 64 * 1024; // bytes per socket read
constexpr int kInterimAllowance = 6; // the 6th interim response ends the exchange

std::string errorDetail(std::string_view prefix, boost::system::error_code const& error) {
    std::string out(prefix);
    out += ": ";
    out += error.message();
    return out;
}

// The socket under the TLS layer, read in large steps. The TLS layer asks for one record (17 KiB)
// at a time; a socket read per record costs a system call, a timer and an acknowledgement each,
// about a third of a fast download's time. Bytes read ahead stay with the connection, so a reused
// connection finds them where the next read looks.
class ReadAheadStream {
public:
    using next_layer_type = beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;
    using lowest_layer_type = next_layer_type::socket_type;

    explicit ReadAheadStream(asio::io_context& io) : stream_(io) {}

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    next_layer_type& next_layer() noexcept { return stream_; }
    lowest_layer_type& lowest_layer() noexcept { return stream_.socket(); }
    // Encrypted bytes already taken from the socket that the TLS layer has not asked for yet.
    // begin_ does not pass end_, so the difference cannot wrap.
    std::size_t buffered() const noexcept { return end_ - begin_; }

    // Wraps startRead as an Asio operation, so the TLS layer can pass its own completion token.
    // The buffer descriptors are copied into the operation, but the memory they point to must stay
    // valid until the handler runs.
    template <class Buffers, class Token>
    auto async_read_some(Buffers const& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, Buffers const& target) { startRead(std::move(handler), target); }, token, buffers);
    }

    // Writes are not buffered here; they go straight to the TCP stream and fall under its expiry
    // time.
    template <class Buffers, class Token>
    auto async_write_some(Buffers const& buffers, Token&& token) {
        return stream_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    static constexpr std::size_t kReadAhead = 256 * 1024;

    // Serves a read from the bytes held, and goes to the socket only when none are left. With 100
    // KiB held and a 17 KiB target, 17 KiB are copied, 83 KiB stay, and the socket is not touched.
    template <class Handler, class Buffers>
    void startRead(Handler handler, Buffers const& target) {
        // An empty target also finishes here, with 0 bytes, rather than waiting on the socket for
        // data it could not store.
        if (begin_ != end_ || asio::buffer_size(target) == 0) {
            const std::size_t n = takeInto(target);
            // Posted rather than called: by Asio's rules a handler does not run inside the call
            // that starts its operation, and calling it here would nest one read in another as the
            // TLS layer loops.
            asio::post(stream_.get_executor(), beast::bind_front_handler(std::move(handler), boost::system::error_code{}, n));
            return;
        }
        // Allocated at the first socket read and kept as long as the connection, so a connection
        // that fails before its handshake does not cost this memory.
        if (!storage_) storage_ = std::make_unique<std::uint8_t[]>(kReadAhead);
        // The socket fills the storage from offset 0. Nothing held is lost, because the branch
        // above has already returned if any bytes were left.
        begin_ = end_ = 0;
        stream_.async_read_some(asio::buffer(storage_.get(), kReadAhead),
                                [this, handler = std::move(handler), target](boost::system::error_code ec,
                                                                             std::size_t got) mutable {
                                    // On an error Asio reports 0 bytes, so end_ stays equal to
                                    // begin_, takeInto yields 0, and the handler gets the error
                                    // with no data.
                                    end_ = got;
                                    const std::size_t n = takeInto(target);
                                    std::move(handler)(ec, n);
                                });
    }

    template <class Buffers>
    std::size_t takeInto(Buffers const& target) {
        // Covers the time before storage_ exists as well, when both indices are still 0.
        if (begin_ == end_) return 0;
        const std::size_t n = asio::buffer_copy(target, asio::buffer(storage_.get() + begin_, end_ - begin_));
        begin_ += n;
        return n;
    }

    next_layer_type stream_;
    std::unique_ptr<std::uint8_t[]> storage_;
    // The bytes held are those of storage_ from begin_ up to, but not including, end_; equal
    // indices mean none.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// One connection to one endpoint, with its own event loop run only by the transfer that holds it.
struct Session {
    // Declared before the streams so that it is destroyed after them: they are bound to it.
    asio::io_context ioContext;
    // Points at openSession's local resolver while a lookup runs, so that cancelNow can end the
    // lookup too.
    tcp::resolver* resolver = nullptr;
    // makeSession sets exactly one of these two streams. Which one it is decides between plain and
    // TLS, and tcpStream() relies on one being there.
    std::unique_ptr<beast::tcp_stream> plainStream;
    std::unique_ptr<beast::ssl_stream<ReadAheadStream>> tlsStream;
    // Becomes true at the end of openSession and false in cancelNow. runSteps connects a session
    // for which it is false.
    std::atomic<bool> open{false};
    // Held while the resolver pointer is set or cleared and while another thread posts a
    // cancellation.
    std::mutex mutex;
    std::string key;
    std::shared_ptr<ssl::context> tlsContext;
    // For a transfer run on its caller's thread: asked while io waits, it cancels the session when
    // the caller wants the transfer stopped.
    std::function<bool()> stopCheck;

    ~Session() { cancelNow(); }

    void run() { runLoop(ioContext, mutex, stopCheck ? &stopCheck : nullptr); }

    // The TCP stream under either kind of connection. Expiry times are set here and the socket is
    // closed here, since the TLS layer has no timer of its own.
    beast::tcp_stream& tcpStream() { return tlsStream ? tlsStream->next_layer().next_layer() : *plainStream; }
    // Bytes of the peer's that a read can take without waiting: read ahead, or in the socket.
    bool bytesWaiting() {
        // Asked first, because the socket can be empty while read-ahead bytes are still held.
        if (tlsStream && tlsStream->next_layer().buffered() > 0) return true;
        boost::system::error_code error;
        const std::size_t waiting = tcpStream().socket().available(error);
        // A failed query counts as nothing waiting: the caller hands on what it has and meets the
        // error at its next read.
        return !error && waiting > 0;
    }

    // Leaves the closing to the session's own loop, because an Asio socket must not be used from a
    // second thread while the loop works on it.
    void postCancel() {
        asio::post(ioContext, [this] { cancelNow(); });
    }

    // Closes the connection at the TCP level, without a TLS closing message. Operations still
    // waiting end with an error, which is how a blocked phase returns to its caller. A second call
    // finds the socket closed and leaves it alone.
    void cancelNow() noexcept {
        try {
            if (resolver) resolver->cancel();
            auto& socket = tcpStream().socket();
            if (socket.is_open()) {
                boost::system::error_code ignored;
                socket.cancel(ignored);
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
            }
        } catch (...) {
        }
        // Outside the try block, so the session counts as closed even if a step above threw.
        open = false;
    }
};


// Reads OpenSSL's first queued error as an error code of Asio's SSL category.
boost::system::error_code queuedSslError() {
    auto code = ERR_get_error();
    return boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category());
}

// Loads OpenSSL's default trust roots, adds a well-known bundle if the default locations do not
// exist, and turns on verification of the peer. On false, error and detail say why, and the
// context must not be used.
bool configureTlsClientContext(ssl::context& context, boost::system::error_code& error, std::string& detail) {
    error.clear();
    // An error left on this thread's OpenSSL queue by earlier work would otherwise be read as a
    // failure of the next call.
    ERR_clear_error();
    if (SSL_CTX_set_default_verify_paths(context.native_handle()) != 1) {
        // A failure with nothing queued is not final; the search below may still find a bundle.
        if (ERR_peek_error() != 0) {
            error = queuedSslError();
            detail = errorDetail("tls roots", error);
            return false;
        }
    }
    // An environment variable that names the roots is taken as the whole answer: no other bundle
    // is added to it.
    bool needFallback = std::getenv(X509_get_default_cert_dir_env()) == nullptr &&
                        std::getenv(X509_get_default_cert_file_env()) == nullptr;
    std::string fallback;
    // A missing path is simply absent; any other failure of the status query ends the search.
    auto exists = [&](char const* path, bool& found) {
        std::error_code ec;
        // The lambda's return value says whether the question could be answered, and found carries
        // the answer. A permission error therefore ends the configuration, while a missing
        // directory only gives found = false.
        auto status = std::filesystem::status(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            error = boost::system::error_code(ec.value(), boost::system::generic_category());
            detail = errorDetail("tls system roots path", error);
            return false;
        }
        found = !ec && std::filesystem::exists(status);
        return true;
    };
    if (needFallback) {
        bool found = false;
        if (!exists(X509_get_default_cert_file(), found)) return false;
        // Either the default file or the default directory is enough to do without a fallback; the
        // directory is looked up only when the file is missing.
        if (!found && !exists(X509_get_default_cert_dir(), found)) return false;
        if (!found) {
            // The first bundle present wins. If the first path is missing and the second exists,
            // the second is loaded and the third is not looked at.
            for (char const* candidate :
                 {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
                bool present = false;
                if (!exists(candidate, present)) return false;
                if (present) {
                    fallback = candidate;
                    break;
                }
            }
        }
    }
    if (!fallback.empty()) {
        ERR_clear_error();
        if (SSL_CTX_load_verify_locations(context.native_handle(), fallback.c_str(), nullptr) != 1 &&
            ERR_peek_error() != 0) {
            error = queuedSslError();
            detail = errorDetail("tls system roots", error);
            return false;
        }
    }
    // Without this the handshake would go through whatever certificate the server showed, and the
    // name set in prepareTlsSession would be compared to no effect.
    context.set_verify_mode(ssl::verify_peer);
    error.clear();
    return true;
}

// The client context: TLS 1.2 at least (older versions are broken), compression off.
std::shared_ptr<ssl::context> makeClientContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::no_compression);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    return context;
}

// Shared by the transfers of one transport. The locks are separate so that loading certificates
// does not hold up a transfer that only needs the pool.
struct BeastTransportState {
    std::mutex poolMutex;
    std::map<std::string, std::vector<std::shared_ptr<Session>>> idleSessions;
    std::mutex tlsMutex;
    bool tlsContextTried = false;
    std::string tlsContextError;
    std::shared_ptr<ssl::context> tlsContext;
    std::mutex developmentMutex;
    std::map<std::string, std::shared_ptr<ssl::context>> developmentContexts;

    // Takes a connection back for reuse, or closes it if it cannot be stored. The list is ordered
    // by time of return, so its front is the one that has been idle longest.
    void put(std::shared_ptr<Session> session) {
        std::shared_ptr<Session> evicted;
        {
            std::lock_guard lock(poolMutex);
            try {
                auto& list = idleSessions[session->key];
                if (list.size() >= kPoolPerEndpoint) {
                    evicted = std::move(list.front());
                    list.erase(list.begin());
                }
                list.push_back(session);
                // Clearing the pointer marks the session as stored. An exception before this point
                // leaves it set, and it is closed below.
                session.reset();
            } catch (...) {
            }
        }
        // Both closings happen after poolMutex is released, so other transfers do not wait for
        // them.
        if (session) session->cancelNow();
        if (evicted) evicted->cancelNow();
    }

    // Hands out the connection returned last, the one the server is least likely to have closed
    // meanwhile: after A, B and C come back in that order, the next transfer gets C. It leaves the
    // pool, so no other transfer can pick it up.
    std::shared_ptr<Session> take(std::string const& key) {
        std::lock_guard lock(poolMutex);
        auto it = idleSessions.find(key);
        if (it == idleSessions.end()) return nullptr;
        auto session = std::move(it->second.back());
        it->second.pop_back();
        // An emptied list is erased, because back() above needs at least one element.
        if (it->second.empty()) idleSessions.erase(it);
        return session;
    }

    // Builds the shared context at the first https request, while others that need it wait on the
    // lock. Either outcome is kept: after a failure, later calls get the stored error text and the
    // roots are not loaded again.
    std::variant<std::shared_ptr<ssl::context>, HttpTransportError> clientContextFor(ParsedTransportUrl const& url) {
        if (auto authority = developmentTlsAuthorityForHost(url.host)) return developmentContext(*authority);
        std::lock_guard lock(tlsMutex);
        if (!tlsContextTried) {
            // Set before the attempt, so that one ending in an exception counts as tried too.
            tlsContextTried = true;
            try {
                auto context = makeClientContext();
                boost::system::error_code error;
                std::string detail;
                if (configureTlsClientContext(*context, error, detail)) tlsContext = std::move(context);
                else tlsContextError = detail.empty() ? errorDetail("tls context", error) : detail;
            } catch (std::exception const& e) {
                tlsContextError = std::string("tls context: ") + e.what();
            } catch (...) {
                tlsContextError = "tls context initialization failed";
            }
        }
        if (tlsContext) return tlsContext;
        return makeError(HttpTransportErrorCode::TlsFailed, tlsContextError);
    }

    // Starts from the same roots as the shared context and adds the certificates in authority.pem.
    // A context is kept under authority.key once at least one certificate was accepted; a failure
    // is not kept, so the next call tries again.
    std::variant<std::shared_ptr<ssl::context>, HttpTransportError>
    developmentContext(DevelopmentTlsAuthority const& authority) {
        auto fail = [](std::string text) { return makeError(HttpTransportErrorCode::TlsFailed, std::move(text)); };
        std::lock_guard lock(developmentMutex);
        if (auto it = developmentContexts.find(authority.key); it != developmentContexts.end()) return it->second;
        std::shared_ptr<ssl::context> context;
        try {
            context = makeClientContext();
            boost::system::error_code error;
            std::string detail;
            if (!configureTlsClientContext(*context, error, detail))
                return fail(detail.empty() ? errorDetail("tls context", error) : detail);
        } catch (std::exception const& e) {
            return fail(std::string("development trust: ") + e.what());
        } catch (...) {
            return fail("development trust: context initialization failed");
        }
        X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
        if (!store) return fail("development trust: certificate store unavailable");
        BIO* bio = BIO_new_mem_buf(authority.pem.data(), static_cast<int>(authority.pem.size()));
        int accepted = 0;
        if (bio) {
            // Stops at the first null, which means the end of the data or a block that cannot be
            // parsed. The store takes a reference of its own, so the certificate is freed here in
            // either case.
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                if (X509_STORE_add_cert(store, cert) == 1) ++accepted;
                X509_free(cert);
            }
            BIO_free(bio);
        }
        // Reaching the end of PEM data itself leaves an error in the queue, and a later reader of
        // the queue would take it for its own.
        ERR_clear_error();
        if (accepted == 0) return fail("development trust: no usable certificate");
        developmentContexts.emplace(authority.key, context);
        return context;
    }
};

// Builds a session that is not yet connected; openSession does that. A null context selects the
// plain stream.
std::shared_ptr<Session> makeSession(ParsedTransportUrl const& url, std::shared_ptr<ssl::context> context) {
    auto session = std::make_shared<Session>();
    session->key = endpointKey(url);
    if (context) {
        session->tlsStream = std::make_unique<beast::ssl_stream<ReadAheadStream>>(session->ioContext, *context);
        session->tlsContext = std::move(context);
    } else {
        session->plainStream = std::make_unique<beast::tcp_stream>(session->ioContext);
    }
    return session;
}

// Tells OpenSSL which identity the certificate must carry, so it has to run before the handshake.
// A host that parses as an IP address is checked against the certificate's IP entries, and no
// server name is sent, as that extension carries DNS names only.
std::optional<HttpTransportError> prepareTlsSession(Session& session, ParsedTransportUrl const& url) {
    SSL* ssl = session.tlsStream->native_handle();
    auto queued = [] { return std::to_string(ERR_get_error()); };
    boost::system::error_code parseError;
    asio::ip::make_address(url.host, parseError);
    if (!parseError) {
        ERR_clear_error();
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1)
            return makeError(HttpTransportErrorCode::TlsFailed, "tls IP address: " + queued());
        return std::nullopt;
    }
    ERR_clear_error();
    if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1)
        return makeError(HttpTransportErrorCode::TlsFailed, "tls SNI: " + queued());
    // The name sent above only helps the server choose a certificate; this call is what makes
    // verification compare the name.
    if (SSL_set1_host(ssl, url.host.c_str()) != 1)
        return makeError(HttpTransportErrorCode::TlsFailed, "tls hostname: " + queued());
    return std::nullopt;
}

HttpTransportError cancelledError() { return makeError(HttpTransportErrorCode::Cancelled, "cancelled"); }

// Turns the limit of one phase into a time point no later than the total deadline: with a 30 s
// limit and 10 s left in total, the phase gets 10 s. The remaining clock range is rounded down to
// whole seconds, so now + limit cannot overflow.
Clock::time_point boundedDeadline(std::chrono::seconds limit, Clock::time_point total) {
    auto now = Clock::now();
    // A limit past the clock's range is as good as no limit.
    if (limit > std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now)) return total;
    return std::min(now + limit, total);
}

// The result of one exchange; no error means success. The status stays 0 for failures that come
// before the response's status is known.
struct ExchangeOutcome {
    std::optional<HttpTransportError> error;
    std::uint32_t status = 0;
    bool keepAlive = false;
    // Set when the failure looks like an idle connection the server had already closed. runSteps
    // acts on it only for a GET on a pooled connection.
    bool retryOnFreshConnection = false;
};

ExchangeOutcome failure(HttpTransportError error, std::uint32_t status) { return {std::move(error), status, false, false}; }

ExchangeOutcome totalDeadlineFailure(std::string_view phase, unsigned status) {
    return failure(makeError(HttpTransportErrorCode::TimedOut,
                             "total request deadline exceeded during " + std::string(phase)),
                   status);
}

// Body bytes over a sliding window: samples at most every window/16, the oldest kept being the
// last one from before the window began.
class RateFloor {
public:
    // The step is divided in whole seconds: a 32 s window is sampled at most every 2 s, while a
    // window under 16 s divides to 0 and takes the 1 ms minimum.
    RateFloor(std::uint64_t minimumBytes, std::chrono::seconds window, const char* what = "response body")
        : minimum_(minimumBytes), window_(window), what_(what),
          step_(std::max<Clock::duration>(window / 16, std::chrono::milliseconds(1))) {
        // A first sample of 0 bytes, so that the first window is counted from construction.
        samples_.push_back({Clock::now(), 0});
    }
    // The failure when the bytes so far leave the last window below the floor.
    std::optional<HttpTransportError> record(std::uint64_t bytes) {
        // A minimum or a window of zero turns the check off.
        if (minimum_ == 0 || window_.count() <= 0)
            return std::nullopt;
        const Clock::time_point now = Clock::now();
        if (now - samples_.back().at >= step_)
            samples_.push_back({now, bytes});
        const Clock::time_point cutoff = now - window_;
        // Drops the front while the sample after it is also at or before the cutoff. One sample
        // stays in any case, so front() and back() remain valid.
        while (samples_.size() > 1 && samples_[1].at <= cutoff)
            samples_.pop_front();
        // No verdict before a full window has passed. Take a 16 s window and a minimum of 1000
        // bytes: at 20 s the cutoff is 4 s, and with 3000 bytes sampled at 4 s and 3500 now, only
        // 500 came in, which fails. bytes must be a running total that does not fall, or the
        // subtraction would wrap.
        if (samples_.front().at > cutoff || bytes - samples_.front().bytes >= minimum_)
            return std::nullopt;
        return makeError(HttpTransportErrorCode::TimedOut,
                         std::string(what_) + " below the minimum rate: " +
                             std::to_string(bytes - samples_.front().bytes) + " bytes in the last " +
                             std::to_string(window_.count()) + " s, fewer than " + std::to_string(minimum_));
    }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    std::uint64_t minimum_;
    std::chrono::seconds window_;
    const char* what_;
    Clock::duration step_;
    std::deque<Sample> samples_;
};

// stateMutex guards activeSession; callbackMutex guards the running of callbacks together with
// finished and callbackDepth. The atomic flags are read without either lock.
struct TransferControl {
    std::atomic<bool> cancelled{false};
    // Set when the handle is destroyed; from then on finish delivers nothing.
    std::atomic<bool> released{false};
    // Lets cancel() and the handle's destructor tell whether they were called from the thread that
    // runs the transfer, that is, from inside a callback.
    std::atomic<std::thread::id> workerId{};
    std::mutex stateMutex;
    std::shared_ptr<Session> activeSession;
    // Recursive because a callback may cancel or destroy the handle, which takes this lock again
    // on the same thread.
    std::recursive_mutex callbackMutex;
    bool finished = false;
    std::uint64_t callbackDepth = 0;
    HttpTransferDelegate delegate;
    // The caller's stop question, for a transfer run on its caller's thread.
    std::function<bool()> const* stop = nullptr;

    explicit TransferControl(HttpTransferDelegate d) : delegate(std::move(d)) {}

    // Asks the caller's stop question; a yes cancels the transfer.
    bool stopAsked() {
        // Once the transfer is cancelled the question is not asked again.
        if (!cancelled && stop && *stop && (*stop)()) cancelled = true;
        return cancelled;
    }

    ~TransferControl() {
        delegate.onComplete = nullptr;
        delegate.onBody = nullptr;
        delegate.onHead = nullptr;
        activeSession.reset();
    }

    // Delivers the completion at most once, and not after release. A transfer that was cancelled
    // while it ended well still reports Cancelled, with the status it had reached.
    void finish(HttpTransferResult result) noexcept {
        std::lock_guard lock(callbackMutex);
        if (finished || released) return;
        if (cancelled) result.error = cancelledError();
        deliverCompletion(std::move(result));
    }

    // Under callbackMutex: marks the completion handed out and calls a copy of onComplete.
    void deliverCompletion(HttpTransferResult result) noexcept {
        finished = true;
        try {
            auto onComplete = delegate.onComplete;
            if (onComplete) {
                ++callbackDepth;
                // An exception from the delegate must stop here: this function is noexcept, so
                // letting it out would end the process.
                try {
                    onComplete(result);
                } catch (...) {
                }
                --callbackDepth;
            }
        } catch (...) {
        }
    }

    // Takes the session out of a canceller's reach and says whether it may be pooled.
    // postCancellation uses the same lock and runs after cancelled is set, so a cancel either
    // makes this return false or no longer finds the session. Without that, a late cancel could
    // close a connection another transfer had taken from the pool.
    bool detachSession(std::shared_ptr<Session> const& session) {
        std::lock_guard lock(stateMutex);
        if (activeSession == session) activeSession.reset();
        return !cancelled;
    }

    std::shared_ptr<Session> detachActiveSession() {
        std::lock_guard lock(stateMutex);
        // Moving from the pointer leaves activeSession null, so a later cancel finds nothing to
        // close.
        return std::move(activeSession);
    }

    // The rule for head and body callbacks: under callbackMutex, skipped once cancelled or released.
    template <class Call>
    std::optional<HttpTransportError> callDelegate(char const* name, Call&& call) {
        std::lock_guard lock(callbackMutex);
        // Checked under the lock: once cancel() has returned on another thread, no further head or
        // body callback can start.
        if (cancelled || released) return cancelledError();
        ++callbackDepth;
        std::optional<HttpTransportError> error;
        try {
            call();
        } catch (std::exception const& e) {
            error = makeError(HttpTransportErrorCode::RequestFailed, std::string(name) + " callback: " + e.what());
        } catch (...) {
            error = makeError(HttpTransportErrorCode::RequestFailed, std::string(name) + " callback threw");
        }
        --callbackDepth;
        // Gives a transfer on its caller's thread the chance to stop after each callback, even
        // when data comes so fast that the loop hardly waits.
        if (!error && stopAsked()) error = cancelledError();
        return error;
    }
};

// The stream's expiry shows up as Beast's timeout. The lookup timer in openSession and a
// connection attempt timed out by the system show up as timed_out.
bool isTimeout(boost::system::error_code const& ec) {
    return ec == beast::error::timeout || ec == boost::system::errc::timed_out;
}

// Turns a failed step into an outcome. Cancellation is looked at first, because cancelNow makes
// the pending step fail with an error that would hide the cause. A timeout is not marked for a
// retry, whatever the caller passed.
ExchangeOutcome phaseFailure(std::shared_ptr<TransferControl> const& control, HttpTransportErrorCode code,
                             std::string_view phase, boost::system::error_code const& ec, unsigned status,
                             bool retryOnFreshConnection) {
    if (control->cancelled) return failure(cancelledError(), status);
    ExchangeOutcome out;
    out.status = status;
    if (isTimeout(ec)) {
        out.error = makeError(HttpTransportErrorCode::TimedOut, errorDetail(phase, ec));
    } else {
        out.error = makeError(code, errorDetail(phase, ec));
        out.retryOnFreshConnection = retryOnFreshConnection;
    }
    return out;
}

class DecodedBodySink {
public:
    DecodedBodySink(std::uint64_t limit, std::shared_ptr<TransferControl> control)
        : limit_(limit), control_(std::move(control)) {}

    // Passes decoded bytes to the delegate within the limit. A piece that would cross it is
    // refused whole: with a limit of 100 and 90 bytes delivered, a piece of 20 fails and none of
    // it reaches onBody.
    std::optional<HttpTransportError> emit(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return std::nullopt;
        // emitted_ does not exceed limit_, so this subtraction cannot wrap, whereas adding the
        // size to emitted_ could with a very large limit.
        if (limit_ - emitted_ < bytes.size())
            return makeError(HttpTransportErrorCode::ResponseTooLarge, "decoded response exceeds configured limit");
        auto error = control_->callDelegate("onBody", [&] {
            if (control_->delegate.onBody) control_->delegate.onBody(bytes);
        });
        if (error) return error;
        emitted_ += bytes.size();
        return std::nullopt;
    }

private:
    std::uint64_t limit_;
    std::uint64_t emitted_ = 0;
    std::shared_ptr<TransferControl> control_;
};

// Makes one asynchronous operation blocking: sets the expiry, starts the operation, then runs the
// loop. The expiry comes first because Beast applies it to operations started afterwards. The
// handler drops extra arguments such as byte counts and writes into this frame, so the loop has to
// see it through before the return.
template <class Start>
boost::system::error_code runPhaseUntil(Session& session, Clock::time_point deadline, Start&& start) {
    boost::system::error_code result;
    session.tcpStream().expires_at(deadline);
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    session.run();
    return result;
}

// Resolves, connects and, for TLS, shakes hands, each under its own limit cut to the total
// deadline. Cancellation is checked between phases, as it may arrive when no operation is pending
// to fail. After an error the caller closes the session.
ExchangeOutcome openSession(Session& session, ParsedTransportUrl const& url, HttpRequestOptions const& options,
                            std::shared_ptr<TransferControl> const& control, Clock::time_point deadline) {
    if (control->cancelled) return failure(cancelledError(), 0);
    // Resolve, with a timer of its own: the lookup runs on the resolver's thread, not the stream.
    if (Clock::now() >= deadline) return totalDeadlineFailure("resolve", 0);
    std::vector<tcp::endpoint> endpoints;
    {
        tcp::resolver resolver(session.ioContext);
        {
            std::lock_guard lock(session.mutex);
            // Published under the lock so that a cancellation can reach the lookup. It is
            // withdrawn below before the local resolver is destroyed, or cancelNow would be left
            // with a dangling pointer.
            session.resolver = &resolver;
        }
        asio::steady_timer timer(session.ioContext);
        timer.expires_at(boundedDeadline(options.resolveTimeout, deadline));
        bool resolved = false;
        bool timedOut = false;
        boost::system::error_code error;
        timer.async_wait([&](boost::system::error_code ec) {
            // A cancelled timer also calls this handler, but with an error; only a real expiry may
            // stop the lookup.
            if (!ec && !resolved) {
                timedOut = true;
                resolver.cancel();
            }
        });
        resolver.async_resolve(url.host, url.port, [&](boost::system::error_code ec, tcp::resolver::results_type r) {
            resolved = true;
            error = ec;
            for (auto const& entry : r) endpoints.push_back(entry.endpoint());
            // With the answer in, the timer is the only work left, and without this the loop would
            // wait until it expired.
            timer.cancel();
        });
        session.run();
        // A lookup stopped by the timer reports operation_aborted; renaming it makes phaseFailure
        // return TimedOut instead of ResolveFailed. If the answer came in just before the cancel
        // took effect, it is kept.
        if (timedOut && (!resolved || error == asio::error::operation_aborted))
            error = make_error_code(boost::system::errc::timed_out);
        {
            std::lock_guard lock(session.mutex);
            session.resolver = nullptr;
        }
        // A lookup that succeeds with no address leaves nothing to connect to, so it becomes an
        // error as well.
        if (!error && endpoints.empty()) error = asio::error::host_not_found;
        if (error) return phaseFailure(control, HttpTransportErrorCode::ResolveFailed, "resolve", error, 0, false);
        if (control->cancelled) return failure(cancelledError(), 0);
    }
    if (Clock::now() >= deadline) return totalDeadlineFailure("connect", 0);
    auto error = connectEndpointsInSlices(session.ioContext, session.tcpStream(), endpoints,
                                          boundedDeadline(options.connectTimeout, deadline), session.mutex,
                                          [&] { return control->cancelled.load(); },
                                          session.stopCheck ? &session.stopCheck : nullptr);
    if (error) return phaseFailure(control, HttpTransportErrorCode::ConnectionFailed, "connect", error, 0, false);
    if (control->cancelled) return failure(cancelledError(), 0);
    if (!session.tlsStream) {
        session.open = true;
        return {};
    }
    if (Clock::now() >= deadline) return totalDeadlineFailure("tls handshake", 0);
    if (auto prepared = prepareTlsSession(session, url)) return failure(*prepared, 0);
    error = runPhaseUntil(session, boundedDeadline(options.ioTimeout, deadline), [&](auto handler) {
        session.tlsStream->async_handshake(ssl::stream_base::client, handler);
    });
    if (error) return phaseFailure(control, HttpTransportErrorCode::TlsFailed, "tls handshake", error, 0, false);
    if (control->cancelled) return failure(cancelledError(), 0);
    session.open = true;
    return {};
}

// set() replaces a field of the same name, so the caller's headers override the defaults set
// before them. Content-Length for a non-empty body is written after them and therefore matches the
// body.
http::request<http::vector_body<std::uint8_t>> buildRequest(ParsedTransportUrl const& url,
                                                            HttpRequestOptions const& options) {
    http::request<http::vector_body<std::uint8_t>> request;
    auto method = detail::methodName(options.method);
    request.method_string(beast::string_view(method.data(), method.size()));
    request.target(url.target);
    request.version(11);
    // The port is left out of Host when it is the scheme's default: https on 443 gives
    // "example.org", on 8443 "example.org:8443". authorityHost is used so that an IPv6 host keeps
    // its brackets.
    bool defaultPort = (url.scheme == "https" && url.port == "443") || (url.scheme == "http" && url.port == "80");
    request.set(http::field::host, defaultPort ? url.authorityHost : url.authorityHost + ":" + url.port);
    request.set(http::field::user_agent, options.userAgent);
    request.set(http::field::accept, "*/*");
    request.set(http::field::accept_encoding, detail::wantsIdentityEncoding(options.headers) ? "identity" : "gzip");
    for (auto const& [name, value] : options.headers) request.set(name, value);
    request.body() = options.body;
    if (!options.body.empty()) request.content_length(options.body.size());
    else if (options.method == HttpMethod::Post) request.set(http::field::content_length, "0");
    return request;
}

// Deflate's stored blocks add 5 bytes in 64 KiB and a fixed-code block at most one bit in eight.
std::uint64_t wireBodyLimit(std::uint64_t decodedLimit) {
    // For a decoded limit of 8 MiB the room is 1 MiB + 64 KiB, so up to 9 MiB + 64 KiB may arrive.
    // Near the top of the range the result stays at the maximum instead of wrapping round to a
    // tiny limit.
    const std::uint64_t room = decodedLimit / 8 + 65536;
    return decodedLimit > UINT64_MAX - room ? UINT64_MAX : decodedLimit + room;
}

// Compares whole list items without regard to case: "keep-alive, Upgrade" contains "upgrade".
bool hasToken(std::string_view list, std::string_view token) {
    for (auto const& item : http::token_list(beast::string_view(list.data(), list.size()))) {
        if (beast::iequals(item, beast::string_view(token.data(), token.size()))) return true;
    }
    return false;
}

// Writes the request, skips interim responses, checks the final head, then streams the body. The
// head is judged before onHead is called, so a refused redirect, encoding or length reaches the
// delegate as an error only. Closing or pooling the session is left to runSteps.
ExchangeOutcome performRequest(Session& session, ParsedTransportUrl const& url, HttpRequestOptions const& options,
                               std::shared_ptr<TransferControl> const& control, Clock::time_point deadline) {
    if (control->cancelled) return failure(cancelledError(), 0);
    if (Clock::now() >= deadline) return totalDeadlineFailure("write", 0);
    auto request = buildRequest(url, options);
    auto error = runPhaseUntil(session, boundedDeadline(options.ioTimeout, deadline), [&](auto handler) {
        if (session.tlsStream) http::async_write(*session.tlsStream, request, handler);
        else http::async_write(*session.plainStream, request, handler);
    });
    // A failed write on a pooled connection usually means that the server closed it while it was
    // idle, hence the mark for a retry.
    if (error) return phaseFailure(control, HttpTransportErrorCode::ConnectionFailed, "write", error, 0, true);
    if (control->cancelled) return failure(cancelledError(), 0);

    // Head, past interim responses; the phase deadline is set once for all of them.
    session.tcpStream().expires_at(boundedDeadline(options.ioTimeout, deadline));
    // Beast reads at most the buffer's free capacity at a time: room for 64 KiB keeps a body read
    // step from shrinking to the size of the head.
    beast::flat_buffer buffer;
    buffer.reserve(kReadCapacity);
    std::optional<http::response_parser<http::buffer_body>> parser;
    int allowance = kInterimAllowance;
    bool interimSeen = false;
    while (true) {
        if (Clock::now() >= deadline) return totalDeadlineFailure("read header", 0);
        // A parser handles one message, so each response gets a new one. The buffer lives outside
        // the loop, because one read may bring an interim response along with the start of the
        // next.
        parser.emplace();
        // The parser counts the bytes on the wire, which for a gzip answer may outgrow the decoded
        // body the limit is for (compressed media grows a little): the wire gets room for that,
        // and the decoded bytes and an identity body's declared length are held to the limit below.
        parser->body_limit(wireBodyLimit(options.maxResponseBodyBytes));
        // The head is read a step at a time: once its first byte is in, it is held to the rate
        // floor as the body is, so a server that drips its head cannot hold the transfer for the
        // whole of the head's timeout.
        std::size_t transferred = 0;
        boost::system::error_code readError;
        std::optional<RateFloor> headFloor;
        std::uint64_t headBytes = 0;
        while (true) {
            // Parses what is already held before reading more. If a 100 and a 200 response arrive
            // in one read, the 200 is parsed here without another read.
            if (buffer.size() > 0) {
                const std::size_t used = parser->put(buffer.data(), readError);
                buffer.consume(used);
                transferred += used;
                if (!readError && parser->is_header_done())
                    break;
                // need_more is the one error that calls for another read; others end the loop and
                // are sorted out below.
                if (readError != http::error::need_more)
                    break;
                readError = {};
            }
            std::size_t got = 0;
            auto handler = [&](boost::system::error_code ec, std::size_t n) {
                readError = ec;
                got = n;
            };
            auto target = buffer.prepare(kReadCapacity);
            if (session.tlsStream)
                session.tlsStream->async_read_some(target, handler);
            else
                session.plainStream->async_read_some(target, handler);
            session.run();
            buffer.commit(got);
            // The raw end of the connection is split in two: an answer that broke off, or no
            // answer at all.
            if (readError == asio::error::eof)
                readError = parser->got_some() || buffer.size() > 0 ? http::error::partial_message
                                                                    : http::error::end_of_stream;
            if (readError)
                break;
            // The floor starts with the first bytes, so the time a server takes to begin its
            // answer is not held against it. The bytes of this first read are not counted either.
            if (got > 0 && !headFloor) {
                headFloor.emplace(options.minimumWindowBytes, options.rateWindow, "response head");
                headBytes = 0;
                continue;
            }
            headBytes += got;
            if (auto slow = headFloor ? headFloor->record(headBytes) : std::nullopt)
                return failure(std::move(*slow), 0);
        }
        // The parser itself refuses a declared length above body_limit while it finishes the head,
        // so this error can arrive before any body byte is read.
        if (readError == http::error::body_limit)
            return phaseFailure(control, HttpTransportErrorCode::ResponseTooLarge, "read header", readError,
                                parser->get().result_int(), false);
        if (readError) {
            // A retry is allowed only if no byte of any response arrived. After the first byte the
            // server has evidently dealt with the request, and sending it again could repeat its
            // effect.
            if (!interimSeen && transferred == 0 && buffer.size() == 0)
                return phaseFailure(control, HttpTransportErrorCode::ConnectionFailed, "read header", readError, 0,
                                    true);
            return phaseFailure(control, HttpTransportErrorCode::ResponseFailed, "read header", readError, 0, false);
        }
        if (control->cancelled) return failure(cancelledError(), 0);
        // Everything below 200 counts as interim, 101 included, and reading goes on.
        if (parser->get().result_int() >= 200) break;
        // The allowance starts at 6, so five interim responses pass and the sixth brings it to 0.
        if (--allowance == 0)
            return failure(makeError(HttpTransportErrorCode::RequestFailed, "too many interim responses"), 0);
        interimSeen = true;
    }

    auto& message = parser->get();
    std::uint32_t status = message.result_int();
    // The view returned points into the parser's message and stays valid only as long as the
    // parser does.
    auto field = [&](http::field name) -> std::optional<std::string_view> {
        auto it = message.find(name);
        if (it == message.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    };
    // A redirect status without a Location field is not refused; it goes to the delegate like any
    // other response.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        field(http::field::location))
        return failure(makeError(HttpTransportErrorCode::RedirectRefused, "redirect refused"), status);
    auto encoding = detail::classifyContentEncoding(field(http::field::content_encoding).value_or(""));
    if (encoding == detail::ContentEncoding::Unsupported)
        return failure(makeError(HttpTransportErrorCode::DecodingFailed, "unsupported content encoding"), status);
    auto length = detail::parseContentLength(field(http::field::content_length));
    if (length.present && !length.value)
        return failure(makeError(HttpTransportErrorCode::ResponseFailed, "malformed content length"), status);
    bool gzip = encoding == detail::ContentEncoding::Gzip;
    // The declared length of a gzip body counts compressed bytes and says nothing about the
    // decoded size, so it is not compared here. DecodedBodySink holds the decoded bytes to the
    // limit instead.
    if (!gzip && length.value && *length.value > options.maxResponseBodyBytes)
        return failure(makeError(HttpTransportErrorCode::ResponseTooLarge, "content length exceeds configured limit"),
                       status);

    HttpResponseHead head;
    head.status = status;
    // A repeated field stays a separate entry in each case; names are lowered so that the delegate
    // can compare them directly.
    for (auto const& f : message) {
        head.headers.emplace_back(detail::lowercased(std::string_view(f.name_string().data(), f.name_string().size())),
                                  std::string(f.value().data(), f.value().size()));
    }
    // Withheld for gzip, because the delegate receives decoded bytes and the declared length is
    // not their number.
    if (!gzip) head.contentLength = length.value;
    if (auto retry = field(http::field::retry_after)) head.retryAfter = detail::parseRetryAfterSeconds(*retry);
    if (auto error = control->callDelegate("onHead", [&] {
            if (control->delegate.onHead) control->delegate.onHead(head);
        }))
        return failure(std::move(*error), status);

    if (Clock::now() >= deadline) return totalDeadlineFailure("read body", status);
    DecodedBodySink sink(options.maxResponseBodyBytes, control);
    std::optional<detail::GzipDecoder> decoder;
    if (gzip) {
        decoder.emplace();
        if (!decoder->initialized())
            return failure(makeError(HttpTransportErrorCode::DecodingFailed, "gzip decoder initialization failed"),
                           status);
    }
    std::vector<std::uint8_t> body(kBodyBuffer);
    RateFloor floor(options.minimumWindowBytes, options.rateWindow);
    std::uint64_t wire = 0; // body bytes read before the current step
    // A body of declared length is read straight into the body buffer, past the parser, which
    // would copy every byte once more; the parser's buffer may already hold its first bytes.
    const bool direct = !gzip && length.value && !parser->is_done() && !message.chunked();
    if (direct) {
        std::uint64_t remaining = *length.value;
        if (buffer.size() > 0) {
            const auto held = buffer.data();
            // Capped at the declared length: with 10 bytes declared and 14 held, 10 are emitted
            // and none remain to be read.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(held.size(), remaining));
            if (auto emitted = sink.emit({static_cast<const std::uint8_t*>(held.data()), n}))
                return failure(std::move(*emitted), status);
            buffer.consume(n);
            remaining -= n;
        }
        while (remaining > 0) {
            if (control->cancelled) return failure(cancelledError(), status);
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), remaining));
            std::size_t filled = 0;
            // Gathers several reads into one piece for the delegate. After the first, another read
            // is started only if bytes are already waiting, so data in hand is not held back for a
            // slow network.
            do {
                boost::system::error_code stepError;
                std::size_t got = 0;
                // Renewed for each read, so ioTimeout limits a silence rather than the whole body;
                // the total deadline still caps it.
                session.tcpStream().expires_at(boundedDeadline(options.ioTimeout, deadline));
                auto target = asio::buffer(body.data() + filled, room - filled);
                auto handler = [&](boost::system::error_code ec, std::size_t n) {
                    stepError = ec;
                    got = n;
                };
                if (session.tlsStream) session.tlsStream->async_read_some(target, handler);
                else session.plainStream->async_read_some(target, handler);
                session.run();
                if (stepError)
                    return phaseFailure(control, HttpTransportErrorCode::ResponseFailed, "read body", stepError, status,
                                        false);
                filled += got;
                wire += got;
                if (auto slow = floor.record(wire))
                    return failure(std::move(*slow), status);
            } while (filled < room && room - filled >= kReadCapacity && !control->cancelled && session.bytesWaiting());
            if (auto emitted = sink.emit({body.data(), filled})) return failure(std::move(*emitted), status);
            remaining -= filled;
        }
    }
    auto emitDecoded = [&sink](std::span<const std::uint8_t> bytes) { return sink.emit(bytes); };
    // A read step parses every chunk its bytes hold, not one: a body of tiny chunks would
    // otherwise take a read operation and a delegate call per chunk.
    parser->eager(true);
    while (!direct && !parser->is_done()) {
        if (control->cancelled) return failure(cancelledError(), status);
        // The parser writes at data, moves it on and shrinks size, so size afterwards is the room
        // left: 200 KiB left of 256 KiB means 56 KiB produced. The same memory is reused each
        // round, so a span given to onBody holds its bytes only during that call.
        parser->get().body().data = body.data();
        parser->get().body().size = body.size();
        // A read step yields at most one TLS record; while more of the body already waits in the
        // socket, the steps fill the buffer, so the delegate sees a few large pieces, not many small.
        do {
            auto stepError = runPhaseUntil(session, boundedDeadline(options.ioTimeout, deadline), [&](auto handler) {
                if (session.tlsStream) http::async_read_some(*session.tlsStream, buffer, *parser, handler);
                else http::async_read_some(*session.plainStream, buffer, *parser, handler);
            });
            // The body buffer is full, which is no failure: its bytes are handed on and the next
            // round offers the whole buffer again.
            if (stepError == http::error::need_buffer) break;
            if (stepError == http::error::body_limit)
                return phaseFailure(control, HttpTransportErrorCode::ResponseTooLarge, "read body", stepError, status,
                                    false);
            if (stepError)
                return phaseFailure(control, HttpTransportErrorCode::ResponseFailed, "read body", stepError, status,
                                    false);
            // wire does not include this round's bytes until the round ends, so they are added to
            // get the running total RateFloor needs.
            if (auto slow = floor.record(body.size() - parser->get().body().size + wire))
                return failure(std::move(*slow), status);
        } while (!parser->is_done() && !control->cancelled && parser->get().body().size >= kReadCapacity &&
                 session.bytesWaiting());
        std::span<const std::uint8_t> produced(body.data(), body.size() - parser->get().body().size);
        wire += produced.size();
        // The decoder passes its output through the sink, so the limit applies to the expanded
        // bytes, piece by piece.
        auto emitted = gzip ? decoder->feed(produced, emitDecoded) : sink.emit(produced);
        if (emitted) return failure(std::move(*emitted), status);
    }
    // A gzip response without a single body byte is accepted as empty. Once input has come, the
    // stream must reach its proper end, or a cut-off body would pass for a whole one.
    if (gzip && decoder->hasInput() && !decoder->finished())
        return failure(makeError(HttpTransportErrorCode::DecodingFailed, "incomplete gzip stream"), status);
    if (control->cancelled) return failure(cancelledError(), status);
    // A body that was delivered whole but ended after the total deadline still counts as timed
    // out.
    if (Clock::now() >= deadline) return totalDeadlineFailure("read body", status);
    ExchangeOutcome out;
    out.status = status;
    auto connection = field(http::field::connection);
    // keep_alive() goes by the HTTP version and the Connection field. A connection that speaks of
    // an upgrade may change protocol, so it is not kept.
    out.keepAlive = message.keep_alive() && !(connection && hasToken(*connection, "upgrade"));
    return out;
}

// Every transfer thread a transport started, joined before the transport is gone: a thread that
// outlived it could race the process's exit-time clean-up (OpenSSL's included).
class WorkerRegistry {
public:
    struct Entry {
        std::thread thread;
        // Set by the thread as its last act, so that add() can join it with next to no wait.
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Clears out threads that have finished before it stores the new one, so the list does not
    // grow with each transfer ever made.
    void add(std::thread thread, std::shared_ptr<std::atomic<bool>> done) {
        std::list<Entry> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto next = std::next(it);
                // Splicing moves the list node without allocating, and next was taken beforehand
                // because the node now belongs to the other list.
                if (it->done->load()) finished.splice(finished.end(), entries_, it);
                it = next;
            }
            entries_.push_back(Entry{std::move(thread), std::move(done)});
        }
        // Joined after the lock is released, so that other threads can register meanwhile.
        joinAll(finished);
    }

    // Waits for running transfers but does not cancel them, so it can last as long as the slowest
    // one. The swap keeps the lock from being held during the joins.
    void joinEverything() {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(entries_);
        }
        joinAll(all);
    }

private:
    static void joinAll(std::list<Entry>& entries) {
        for (auto& entry : entries) {
            if (!entry.thread.joinable()) continue;
            // A transport destroyed from inside one of its own callbacks cannot wait for that thread.
            if (entry.thread.get_id() == std::this_thread::get_id()) entry.thread.detach();
            else entry.thread.join();
        }
    }

    std::mutex mutex_;
    std::list<Entry> entries_;
};

// Holds copies and shared pointers, so the working thread does not depend on the handle staying
// alive. The deadline is fixed before the thread starts, and the launch counts towards it.
struct TransferJob {
    std::shared_ptr<BeastTransportState> state;
    std::shared_ptr<TransferControl> control;
    std::string url;
    HttpRequestOptions options;
    Clock::time_point deadline;
};

// Picks a connection, runs the exchange, and decides whether the connection is pooled, closed or
// replaced for one more try. The loop runs at most twice, because a retry is taken only at attempt
// 0.
ExchangeOutcome runSteps(TransferJob& job) {
    auto& control = job.control;
    auto& state = *job.state;
    auto parsed = detail::parseTransportUrl(job.url);
    // Tested before the result of the URL parse, so a request with both faults reports the one
    // found in its options.
    if (auto refused = detail::validateRequest(job.options)) return failure(std::move(*refused), 0);
    if (!parsed) return failure(makeError(HttpTransportErrorCode::RequestFailed, "invalid URL"), 0);
    if (control->cancelled) return failure(cancelledError(), 0);
    if (Clock::now() >= job.deadline) return totalDeadlineFailure("startup", 0);

    auto newSession = [&]() -> std::variant<std::shared_ptr<Session>, HttpTransportError> {
        std::shared_ptr<ssl::context> context;
        if (parsed->scheme == "https") {
            auto chosen = state.clientContextFor(*parsed);
            if (auto* error = std::get_if<HttpTransportError>(&chosen)) return *error;
            context = std::get<std::shared_ptr<ssl::context>>(chosen);
        }
        return makeSession(*parsed, std::move(context));
    };

    auto session = state.take(endpointKey(*parsed));
    // Remembers that the connection came from the pool: only such a one may have gone stale, and
    // only such a one can go back unused.
    bool reused = static_cast<bool>(session);
    for (int attempt = 0;; ++attempt) {
        if (!session) {
            auto made = newSession();
            if (auto* error = std::get_if<HttpTransportError>(&made)) return failure(*error, 0);
            session = std::get<std::shared_ptr<Session>>(made);
        }
        {
            // The flag is checked and the session published in one locked step. A canceller sets
            // the flag and then takes the same lock, so either the flag is seen here or the
            // canceller finds the session; a cancel cannot fall in between.
            std::unique_lock lock(control->stateMutex);
            if (control->cancelled) {
                lock.unlock();
                // A pooled connection that has not been used for this transfer is still good and
                // goes back. The lock is released first, so poolMutex is not taken under
                // stateMutex.
                if (reused && attempt == 0) state.put(std::move(session));
                else session->cancelNow();
                return failure(cancelledError(), 0);
            }
            control->activeSession = session;
        }
        session->stopCheck = nullptr;
        if (control->stop && *control->stop) {
            // Captures plain pointers: a shared pointer to the session inside its own member would
            // keep it alive for ever. The check is cleared before the session is pooled, as it
            // refers to this transfer's control.
            session->stopCheck = [control = control.get(), raw = session.get()] {
                if (!control->stopAsked()) return false;
                raw->cancelNow();
                return true;
            };
        }
        if (!session->open) {
            auto opened = openSession(*session, *parsed, job.options, control, job.deadline);
            if (opened.error) {
                session->cancelNow();
                control->detachSession(session);
                return opened;
            }
        }
        auto outcome = performRequest(*session, *parsed, job.options, control, job.deadline);
        // Limited to GET, which may be repeated without changing anything on the server, and to a
        // connection from the pool. A POST that fails the same way is reported to the caller.
        if (attempt == 0 && reused && job.options.method == HttpMethod::Get && outcome.error &&
            outcome.retryOnFreshConnection && !control->cancelled) {
            // The server closed the idle connection: once more on a new one.
            session->cancelNow();
            control->detachSession(session);
            session.reset();
            reused = false;
            continue;
        }
        // Must come before put(), after which another transfer may already be using the session.
        session->stopCheck = nullptr;
        // detachSession comes last in the condition, so it runs only for a connection worth
        // keeping; it returns false if a cancel has come in, and the connection is then closed.
        if (!outcome.error && outcome.keepAlive && control->detachSession(session)) state.put(std::move(session));
        else session->cancelNow();
        return outcome;
    }
}

// Records the running thread before any callback can happen, and turns exceptions into errors,
// since one that left a thread function would end the process. After an exception the state of the
// connection is unknown, so it is closed and not pooled.
ExchangeOutcome runGuarded(TransferJob& job) {
    job.control->workerId = std::this_thread::get_id();
    try {
        return runSteps(job);
    } catch (std::exception const& e) {
        if (auto session = job.control->detachActiveSession()) session->cancelNow();
        return failure(makeError(HttpTransportErrorCode::RequestFailed, e.what()), 0);
    } catch (...) {
        if (auto session = job.control->detachActiveSession()) session->cancelNow();
        return failure(makeError(HttpTransportErrorCode::RequestFailed, "transport thread failed"), 0);
    }
}

// The body of a worker thread. It owns the job, which is destroyed on return, before the thread
// marks itself done.
void runTransfer(std::unique_ptr<TransferJob> job) {
    auto outcome = runGuarded(*job);
    job->control->finish(HttpTransferResult{std::move(outcome.error), outcome.status});
}

// A total timeout of zero or less gives a deadline that has already been reached, so a valid
// request ends as timed out at startup. One too long for the clock becomes the clock's last time
// point, which amounts to no deadline.
Clock::time_point transferDeadline(HttpRequestOptions const& options) {
    auto now = Clock::now();
    auto limit = std::chrono::duration_cast<Clock::duration>(options.totalTimeout);
    return options.totalTimeout.count() <= 0   ? now
           : limit > Clock::time_point::max() - now ? Clock::time_point::max()
                                                    : now + limit;
}

class BeastTransferHandle final : public HttpTransferHandle {
public:
    // Starts the worker at once, so callbacks may run before this constructor returns. A launch
    // that fails is reported through onComplete, not thrown to the caller.
    BeastTransferHandle(std::shared_ptr<BeastTransportState> state, WorkerRegistry& registry, std::string url,
                        HttpRequestOptions const& options, HttpTransferDelegate delegate)
        : control_(std::make_shared<TransferControl>(std::move(delegate))) {
        auto deadline = transferDeadline(options);
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            auto job = std::make_unique<TransferJob>(
                TransferJob{std::move(state), control_, std::move(url), options, deadline});
            std::thread worker([job = std::move(job), done]() mutable {
                runTransfer(std::move(job));
                done->store(true);
            });
            registry.add(std::move(worker), done);
        } catch (std::exception const& e) {
            deliverLaunchFailure(registry, std::string("transport thread launch: ") + e.what());
        } catch (...) {
            deliverLaunchFailure(registry, "transport thread launch failed");
        }
    }

    ~BeastTransferHandle() override {
        bool fromOther = control_->workerId.load() != std::this_thread::get_id();
        // Set before cancelled: a worker that sees the cancellation then also sees the release,
        // and does not deliver a completion on its way out.
        control_->released = true;
        control_->cancelled = true;
        postCancellation();
        // On another thread this waits for a running callback to end, so after the destructor the
        // delegate is not called again.
        std::lock_guard lock(control_->callbackMutex);
        if (!fromOther && control_->callbackDepth > 0 && !control_->finished) {
            // Destroyed from inside its own head or body callback: the completion comes now.
            control_->deliverCompletion(HttpTransferResult{cancelledError(), 0});
        }
    }

    // Returns without waiting for the transfer to end; onComplete still follows with Cancelled
    // unless it has been delivered already. On the worker's own thread there is nothing to wait
    // for, as the caller is the running callback.
    void cancel() override {
        bool fromOther = control_->workerId.load() != std::this_thread::get_id();
        control_->cancelled = true;
        postCancellation();
        if (fromOther) {
            // Waits for a head or body callback running on the worker, and for nothing else.
            std::lock_guard lock(control_->callbackMutex);
        }
    }

private:
    // Wakes a transfer that is blocked in its loop. With no active session there is nothing to
    // wake, and the cancelled flag alone stops the transfer at its next check.
    void postCancellation() {
        std::lock_guard lock(control_->stateMutex);
        if (auto& session = control_->activeSession) {
            std::unique_lock sessionLock(session->mutex);
            try {
                session->postCancel();
            } catch (...) {
                sessionLock.unlock();
                session->cancelNow();
            }
        }
    }

    // Reports from a thread of its own, so that onComplete does not run inside startTransfer while
    // the caller has no handle yet.
    void deliverLaunchFailure(WorkerRegistry& registry, std::string message) {
        try {
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::thread reporter([control = control_, message = std::move(message), done] {
                control->finish(HttpTransferResult{makeError(HttpTransportErrorCode::RequestFailed, message), 0});
                done->store(true);
            });
            registry.add(std::move(reporter), done);
        } catch (...) {
            // If that thread cannot be started either, the completion is delivered on the calling
            // thread rather than lost.
            control_->finish(
                HttpTransferResult{makeError(HttpTransportErrorCode::RequestFailed, "transport thread launch failed"), 0});
        }
    }

    std::shared_ptr<TransferControl> control_;
};

class BeastHttpTransport final : public HttpTransport {
public:
    // The joins must happen before registry_ is destroyed, since destroying a std::thread that is
    // still joinable ends the process.
    ~BeastHttpTransport() override { registry_.joinEverything(); }

    std::unique_ptr<HttpTransferHandle> startTransfer(std::string url, HttpRequestOptions const& options,
                                                      HttpTransferDelegate delegate) override {
        return std::make_unique<BeastTransferHandle>(state_, registry_, std::move(url), options, std::move(delegate));
    }

    // On the calling thread: no thread is started, and no callback or completion crosses threads.
    HttpTransferResult runTransfer(std::string url, HttpRequestOptions const& options, HttpTransferDelegate delegate,
                                   std::function<bool()> const& stop) override {
        if (stop && stop()) return HttpTransferResult{cancelledError(), 0};
        // The result is returned to the caller instead, so a completion callback would report it
        // twice.
        delegate.onComplete = nullptr;
        auto control = std::make_shared<TransferControl>(std::move(delegate));
        // Points at the caller's parameter, which stays valid because the whole transfer ends
        // before this function returns.
        control->stop = &stop;
        TransferJob job{state_, control, std::move(url), options, transferDeadline(options)};
        auto outcome = runGuarded(job);
        HttpTransferResult result{std::move(outcome.error), outcome.status};
        // A stop that came after the last byte still turns the result into Cancelled, as finish
        // does for a threaded transfer.
        if (control->cancelled) result.error = cancelledError();
        return result;
    }

private:
    // Shared with the jobs, so a worker detached while the transport is destroyed from its own
    // callback still has a pool to work with.
    std::shared_ptr<BeastTransportState> state_ = std::make_shared<BeastTransportState>();
    WorkerRegistry registry_;
};

} // namespace

std::unique_ptr<HttpTransport> makeBeastHttpTransport() { return std::make_unique<BeastHttpTransport>(); }
std::unique_ptr<HttpTransport> makePlatformHttpTransport() { return makeBeastHttpTransport(); }

} // namespace tovarin::net_transport
