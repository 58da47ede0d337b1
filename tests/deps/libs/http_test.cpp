// Boost.Beast: an HTTP/1.1 server on a thread of its own and a client, both on loopback.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Every socket operation gives up after this, so a stuck peer fails the test instead of hanging it.
constexpr auto kIoTimeout = std::chrono::seconds(5);

// Answers requests on one connection until a read or write fails or the client does not want to
// keep it alive. The stream is taken by value, so the coroutine frame owns the socket and closes
// it on return.
asio::awaitable<void> serveConnection(beast::tcp_stream stream)
{
    // Lives outside the loop because a read may pull in bytes of the next request, which the
    // following round must still find.
    beast::flat_buffer buffer;
    for (;;) {
        boost::system::error_code ec;
        http::request<http::string_body> request;
        // One deadline covers both the read and the write of this round. It is renewed each time,
        // so it limits a round and not the whole connection.
        stream.expires_after(kIoTimeout);
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return; // peer closed, timed out or sent garbage: drop the connection

        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/plain");
        response.keep_alive(request.keep_alive());
        // Method and target must both match, so a POST to /hello ends in the 404 branch.
        if (request.method() == http::verb::get && request.target() == "/hello") {
            response.set("X-Smoke", "beast");
            response.body() = "hello from beast";
        } else if (request.method() == http::verb::post && request.target() == "/echo") {
            response.body() = request.body();
        } else {
            response.result(http::status::not_found);
        }
        // Must come after the body is set, since it derives Content-Length from the body's size.
        // The client relies on that header to find the end of the response.
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !response.keep_alive())
            co_return;
    }
}

// Takes the acceptor by reference, so the acceptor must outlive this coroutine. The loop ends at
// the first failed accept.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor)
{
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        // Detached, so the next accept does not wait for this connection to finish.
        asio::co_spawn(acceptor.get_executor(), serveConnection(beast::tcp_stream(std::move(socket))),
                       asio::detached);
    }
}

// Owns its io_context and the thread that runs it; binds an ephemeral loopback port.
class LoopbackServer {
public:
    LoopbackServer()
        : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        // Queued before the thread starts, because run() returns at once when the context has no
        // work. The acceptor is already listening here, so a client may connect before the thread
        // gets going.
        asio::co_spawn(context_, acceptLoop(acceptor_), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~LoopbackServer()
    {
        // Stopping makes run() return even though the accept is still pending, and without it
        // join() would wait forever. The join must precede member destruction, as the thread uses
        // context_.
        context_.stop();
        thread_.join();
    }
    // The thread's lambda holds this, so the object must stay at one address.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Port 0 was requested, so this is how a caller learns which port the system picked.
    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

private:
    // Declared before acceptor_, which is built from it and must be destroyed first.
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

struct Exchange {
    http::response<http::string_body> get;
    http::response<http::string_body> post;
};

// Two requests on one kept-alive connection.
asio::awaitable<void> runClient(tcp::endpoint server, const std::string& postBody, Exchange& out)
{
    // Runs on the executor it was spawned on. postBody and out are references, so the caller must
    // keep both alive until the coroutine ends.
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(kIoTimeout);
    co_await stream.async_connect(server, asio::use_awaitable);
    beast::flat_buffer buffer;

    // 11 stands for HTTP/1.1, where connections persist by default. That lets the POST below reuse
    // this stream.
    http::request<http::empty_body> get{http::verb::get, "/hello", 11};
    get.set(http::field::host, "127.0.0.1");
    stream.expires_after(kIoTimeout);
    co_await http::async_write(stream, get, asio::use_awaitable);
    co_await http::async_read(stream, buffer, out.get, asio::use_awaitable);

    http::request<http::string_body> post{http::verb::post, "/echo", 11};
    post.set(http::field::host, "127.0.0.1");
    post.set(http::field::content_type, "application/octet-stream");
    post.body() = postBody;
    post.prepare_payload();
    stream.expires_after(kIoTimeout);
    co_await http::async_write(stream, post, asio::use_awaitable);
    co_await http::async_read(stream, buffer, out.post, asio::use_awaitable);

    // Both responses have arrived by now, so an error while closing does not matter. The shutdown
    // also ends the server's pending read.
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

TEST(BoostBeast, GetAndPostOverOneConnection)
{
    LoopbackServer server;
    ASSERT_NE(server.endpoint().port(), 0);

    // Binary body with a NUL and high bytes, to catch text-only handling.
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length of 22 bytes. A conversion from a plain char
    // pointer would stop at the NUL, after "echo ".
    const std::string postBody = "echo \0 me \xff\xfe over http"s;
    Exchange exchange;
    bool finished = false;
    std::string failure;
    asio::io_context clientContext;
    // The completion handler runs inside run_for() on this thread, so it can write the captured
    // locals without locking.
    asio::co_spawn(clientContext, runClient(server.endpoint(), postBody, exchange),
                   [&](std::exception_ptr error) {
                       finished = true;
                       if (!error)
                           return;
                       try {
                           // An exception_ptr cannot be inspected directly, so it is rethrown to
                           // get at the message.
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           failure = e.what();
                       }
                   });
    // Returns as soon as the client is done, and after 10 seconds at the latest.
    clientContext.run_for(2 * kIoTimeout);

    // Checked before failure, which is also empty when the client never completed.
    ASSERT_TRUE(finished) << "client did not finish in time";
    ASSERT_EQ(failure, "");
    EXPECT_EQ(exchange.get.result(), http::status::ok);
    EXPECT_EQ(exchange.get.body(), "hello from beast");
    EXPECT_EQ(exchange.get["X-Smoke"], "beast");
    EXPECT_EQ(exchange.post.result(), http::status::ok);
    EXPECT_EQ(exchange.post.body(), postBody);
    EXPECT_EQ(exchange.post[http::field::content_length], std::to_string(postBody.size()));
}

} // namespace
