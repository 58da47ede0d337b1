#pragma once

#include <tovarin/net_transport/HttpTransport.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tovarin::net_transport::detail {

// Incremental decoder of a gzip body, members one after another included. One response only.
class GzipDecoder {
public:
    using Sink = std::function<std::optional<HttpTransportError>(std::span<const std::uint8_t>)>;

    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(GzipDecoder const&) = delete;
    GzipDecoder& operator=(GzipDecoder const&) = delete;

    bool initialized() const;
    bool finished() const; // the last input ended exactly at the end of a member
    bool hasInput() const;

    // Decodes all of input, handing output to sink in chunks of at most 32 KiB.
    std::optional<HttpTransportError> feed(std::span<const std::uint8_t> input, Sink const& sink);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::net_transport::detail
