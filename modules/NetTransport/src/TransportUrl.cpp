#include <tovarin/net_transport/detail/RequestModel.h>
#include <tovarin/net_transport/detail/TransportUrl.h>

#include <cstdint>
#include <vector>

namespace tovarin::net_transport::detail {
namespace {

std::string asciiLower(std::string text) { return lowercased(text); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isDigit(c)) return false;
    }
    return true;
}

std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Four digit runs, one of them longer than a digit and starting with 0: an address in octal's disguise.
bool hasLeadingZeroQuad(std::string_view host) {
    auto parts = splitDots(host);
    if (parts.size() != 4) return false;
    bool leadingZero = false;
    for (auto p : parts) {
        if (!allDigits(p)) return false;
        if (p.size() > 1 && p[0] == '0') leadingZero = true;
    }
    return leadingZero;
}

bool isLoopbackQuad(std::string_view host) {
    auto parts = splitDots(host);
    if (parts.size() != 4) return false;
    for (auto p : parts) {
        if (!allDigits(p) || (p.size() > 1 && p[0] == '0') || p.size() > 3) return false;
        unsigned value = 0;
        for (char c : p) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return false;
    }
    return parts[0] == "127";
}

bool validTarget(std::string_view rest) {
    static constexpr std::string_view kAllowed = "-._~:/?[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) continue;
        if (kAllowed.find(c) != std::string_view::npos) continue;
        if (c == '%' && i + 2 < rest.size() && isHex(rest[i + 1]) && isHex(rest[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

std::optional<ParsedTransportUrl> parseTransportUrl(std::string_view url) {
    if (url.empty()) return std::nullopt;
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126) return std::nullopt;
        if (c == '\\' || c == '#') return std::nullopt;
    }
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    // The scheme ends at the first colon directly followed by "//": any earlier colon refuses it.
    if (url.substr(0, sep).find(':') != std::string_view::npos) return std::nullopt;
    ParsedTransportUrl out;
    out.scheme = asciiLower(std::string(url.substr(0, sep)));
    if (out.scheme != "https" && out.scheme != "http") return std::nullopt;
    auto rest = url.substr(sep + 3);
    auto authorityEnd = rest.find_first_of("/?");
    auto authority = rest.substr(0, authorityEnd);
    auto tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::optional<std::string_view> portText;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        out.host = asciiLower(std::string(authority.substr(1, close - 1)));
        out.authorityHost = "[" + out.host + "]";
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        if (colon == std::string_view::npos) {
            out.host = asciiLower(std::string(authority));
        } else {
            if (authority.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
            out.host = asciiLower(std::string(authority.substr(0, colon)));
            portText = authority.substr(colon + 1);
        }
        out.authorityHost = out.host;
    }
    if (out.host.empty() || hasLeadingZeroQuad(out.host)) return std::nullopt;

    if (!portText) {
        out.port = out.scheme == "https" ? "443" : "80";
    } else {
        if (!allDigits(*portText)) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : *portText) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 65535) return std::nullopt;
        }
        if (value == 0) return std::nullopt;
        out.port = std::to_string(value);
    }

    if (out.scheme == "http" && out.host != "localhost" && out.host != "::1" && !isLoopbackQuad(out.host))
        return std::nullopt;

    if (!validTarget(tail)) return std::nullopt;
    if (tail.empty()) out.target = "/";
    else if (tail.front() == '/') out.target = std::string(tail);
    else out.target = "/" + std::string(tail);
    return out;
}

std::string endpointKey(ParsedTransportUrl const& url) { return url.scheme + "://" + url.host + ":" + url.port; }

} // namespace tovarin::net_transport::detail
