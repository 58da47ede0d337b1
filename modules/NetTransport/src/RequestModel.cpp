#include <tovarin/net_transport/detail/RequestModel.h>

#include <array>

namespace tovarin::net_transport::detail {
namespace {

constexpr std::string_view kBlank = " \t\n\v\f\r";

bool isIdentityToken(std::string_view value) {
    return lowercased(trimmedView(value)) == "identity";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowercased(a) == lowercased(b);
}

} // namespace

HttpTransportError makeError(HttpTransportErrorCode code, std::string message) {
    return HttpTransportError{code, std::move(message)};
}

std::string_view methodName(HttpMethod method) {
    switch (method) {
    case HttpMethod::Post: return "POST";
    case HttpMethod::Delete: return "DELETE";
    default: return "GET";
    }
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimmedView(std::string_view text) {
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
    text = trimmedView(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = UINT64_MAX;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

ContentLengthField parseContentLength(std::optional<std::string_view> text) {
    if (!text) return {};
    return ContentLengthField{true, parseUnsignedDecimal(*text)};
}

std::optional<std::int64_t> parseRetryAfterSeconds(std::string_view text) {
    auto comma = text.find(',');
    if (comma != std::string_view::npos) text = text.substr(0, comma);
    auto seconds = parseUnsignedDecimal(text);
    if (!seconds || *seconds > 9223372036854775ULL) return std::nullopt;
    return static_cast<std::int64_t>(*seconds) * 1000;
}

ContentEncoding classifyContentEncoding(std::string_view text) {
    auto comma = text.find(',');
    if (comma != std::string_view::npos) text = text.substr(0, comma);
    text = trimmedView(text);
    if (text.empty()) return ContentEncoding::Identity;
    auto lower = lowercased(text);
    if (lower == "identity") return ContentEncoding::Identity;
    if (lower == "gzip") return ContentEncoding::Gzip;
    return ContentEncoding::Unsupported;
}

std::optional<HttpTransportError> validateRequest(HttpRequestOptions const& options) {
    static constexpr std::array<std::string_view, 6> kOwned{"host", "user-agent", "connection", "content-length",
                                                            "accept-encoding", "transfer-encoding"};
    auto refuse = [](std::string message) { return makeError(HttpTransportErrorCode::RequestFailed, std::move(message)); };
    if (!options.body.empty() && options.method != HttpMethod::Post) return refuse("this method carries no request body");
    for (auto const& [name, value] : options.headers) {
        if (name.empty()) return refuse("a request header needs a name");
        auto lower = lowercased(name);
        for (auto owned : kOwned) {
            // A caller may still ask for an identity-coded answer (to resume by byte offset); every
            // other coding choice stays the transport's.
            if (lower == owned && !(owned == "accept-encoding" && isIdentityToken(value)))
                return refuse("the transport owns the " + lower + " header");
        }
        if (name.find_first_of("\r\n:") != std::string::npos) return refuse("a request header may not span lines");
        if (value.find_first_of("\r\n") != std::string::npos) return refuse("a request header may not span lines");
    }
    return std::nullopt;
}

bool wantsIdentityEncoding(HttpHeaderList const& headers) {
    for (auto const& [name, value] : headers) {
        if (equalsIgnoringCase(name, "range")) return true;
        if (equalsIgnoringCase(name, "accept-encoding") && isIdentityToken(value)) return true;
    }
    return false;
}

} // namespace tovarin::net_transport::detail
