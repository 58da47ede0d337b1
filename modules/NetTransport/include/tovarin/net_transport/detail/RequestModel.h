#pragma once

// Request rules and the text helpers applied to response header values.

#include <tovarin/net_transport/HttpTransport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::net_transport::detail {

std::optional<HttpTransportError> validateRequest(HttpRequestOptions const& options);
HttpTransportError makeError(HttpTransportErrorCode code, std::string message);
std::string_view methodName(HttpMethod method);
std::string lowercased(std::string_view text);
std::string_view trimmedView(std::string_view text);
std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text);

struct ContentLengthField {
    bool present = false;
    std::optional<std::uint64_t> value; // absent when malformed
};
ContentLengthField parseContentLength(std::optional<std::string_view> text);

// Delta-seconds form only, in milliseconds.
std::optional<std::int64_t> parseRetryAfterSeconds(std::string_view text);

enum class ContentEncoding : std::uint32_t { Identity = 0, Gzip = 1, Unsupported = 2 };
ContentEncoding classifyContentEncoding(std::string_view text);

// True when the caller's headers ask for an identity-coded answer: a Range request, or an explicit
// "Accept-Encoding: identity". A decoded gzip body cannot be resumed by byte offset.
bool wantsIdentityEncoding(HttpHeaderList const& headers);

} // namespace tovarin::net_transport::detail
