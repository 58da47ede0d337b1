#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovarin::net_transport::detail {

struct ParsedTransportUrl {
    std::string scheme; // "https" or "http"
    std::string host; // lower case, without brackets
    std::string authorityHost; // as in an authority: bracketed when the URL bracketed it
    std::string port; // canonical decimal
    std::string target; // never empty
};

// https to any host, plain http only to the local machine; no user information, no fragment.
std::optional<ParsedTransportUrl> parseTransportUrl(std::string_view url);

// scheme "://" host ":" port: connections and transfer limits are kept per such endpoint.
std::string endpointKey(ParsedTransportUrl const& url);

} // namespace tovarin::net_transport::detail
