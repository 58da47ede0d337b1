#pragma once

// The connect phase over a resolved endpoint list: each endpoint gets its slice of what is left of
// the phase deadline, so an address that never answers cannot use the whole budget before the
// next one is tried.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace tovarin::net_transport {

// Runs io until it has no work, restarting it first under restartMutex (a posted cancellation may
// have stopped it). With `stop`, it is asked every few milliseconds while io waits; once it answers
// true (having cancelled what io waits for), io runs on until the cancelled work has ended.
inline void runLoop(boost::asio::io_context& io, std::mutex& restartMutex,
                    std::function<bool()> const* stop = nullptr) {
    {
        std::lock_guard lock(restartMutex);
        io.restart();
    }
    if (!stop || !*stop) {
        io.run();
        return;
    }
    bool stopping = false;
    while (true) {
        io.run_for(std::chrono::milliseconds(10));
        if (io.stopped()) return;
        if (!stopping) stopping = (*stop)();
    }
}

// Tries the endpoints in order until one connects. Endpoint i of n starts with (deadline - now) /
// (n - i) of its own; a refusal moves on at once. Returns the last error, or success.
inline boost::system::error_code connectEndpointsInSlices(boost::asio::io_context& io, boost::beast::tcp_stream& stream,
                                                          std::vector<boost::asio::ip::tcp::endpoint> const& endpoints,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          std::mutex& restartMutex,
                                                          std::function<bool()> const& cancelled,
                                                          std::function<bool()> const* stop = nullptr) {
    boost::system::error_code last = boost::asio::error::host_not_found;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (cancelled && cancelled()) return boost::asio::error::operation_aborted;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return boost::beast::error::timeout;
        auto slice = now + (deadline - now) / static_cast<long>(endpoints.size() - i);
        boost::system::error_code ignored;
        if (stream.socket().is_open()) stream.socket().close(ignored);
        boost::system::error_code result;
        stream.expires_at(slice);
        stream.async_connect(endpoints[i], [&result](boost::system::error_code ec) { result = ec; });
        runLoop(io, restartMutex, stop);
        if (!result) return result;
        last = result;
    }
    return last;
}

} // namespace tovarin::net_transport
