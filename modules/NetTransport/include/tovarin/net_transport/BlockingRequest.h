#pragma once

#include <tovarin/net_transport/HttpTransport.h>

#include <optional>
#include <stop_token>
#include <string>

namespace tovarin::net_transport {

struct BlockingResponse {
    std::optional<HttpResponseHead> head;
    std::string body; // decoded bytes delivered so far
    std::optional<HttpTransportError> error;
    std::uint32_t status = 0;

    bool answered() const { return !error && status != 0; }
};

// Blocks until the transfer completes or stop is requested; a stop returns Cancelled at once.
BlockingResponse blockingRequest(HttpTransport& transport, std::string url, HttpRequestOptions const& options,
                                 std::stop_token const& stop);
// The same on a fresh platform transport, destroyed before returning.
BlockingResponse blockingRequest(std::string url, HttpRequestOptions const& options, std::stop_token const& stop);

} // namespace tovarin::net_transport
