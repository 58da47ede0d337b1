/*
 * Settles the cloud URLs, the auth namespace and the session file paths, and decides whether they
 * may be used. parseCloudEndpoint cuts a URL down to scheme, host and port, and
 * isAllowedCloudEndpoint judges those parts, relying on the lowercase, bracket-free form the
 * parser produces. loadCloudConfig needs appStateDir to be set beforehand and reports a broken
 * rule through cloudConfigError; an empty error means the settings passed. cloudAuthSessionPresent
 * later reads that error and the chosen session path.
 */
#include "ConfigDetail.h"
#include "tovarin/config/Config.h"

#include <algorithm>

namespace tovarin {

namespace {

// Used when TOVARIN_CLOUD_BASE_URL is absent. Must stay https so that the default passes validation.
constexpr std::string_view kBuiltInCloudBaseUrl = "https://cloud.brevane.invalid";

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// Value of a run of digits, saturating above `cap` so that long runs cannot overflow.
std::uint32_t digitsValue(std::string_view digits, std::uint32_t cap) {
    std::uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the number small: with cap 65535, "99999" reaches 9999,
        // then 99999, and returns 65536, which callers read as out of range.
        if (value > cap) {
            return cap + 1;
        }
    }
    return value;
}

bool isLoopbackIpv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // allDigits also rejects the empty part left by a leading, doubled or trailing dot, which
        // digitsValue would read as 0.
        if (!allDigits(part) || digitsValue(part, 255) > 255) {
            return false;
        }
        if (parts == 0 && digitsValue(part, 255) != 127) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

// The name becomes a single directory below the auth directory, so the character set excludes
// separators, and the two dot names, which that set would let through, are refused first. Empty
// text passes here; loadCloudConfig tests for it before calling.
bool isValidAuthNamespace(std::string_view ns) {
    if (ns == "." || ns == "..") {
        return false;
    }
    return std::all_of(ns.begin(), ns.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '.' || c == '_' ||
               c == '-';
    });
}

} // namespace

namespace config_detail {

// Path, query and fragment are discarded, so two URLs with the same origin give equal endpoints.
// Malformed text yields nothing rather than a partly filled endpoint.
std::optional<CloudEndpoint> parseCloudEndpoint(const std::string& url) {
    const std::string trimmed = trimPreserveCase(url);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    const std::size_t schemeEnd = trimmed.find("://");
    if (schemeEnd == std::string::npos) {
        return std::nullopt;
    }
    CloudEndpoint endpoint;
    endpoint.scheme = normalizeLowerTrim(std::string_view(trimmed).substr(0, schemeEnd));
    if (endpoint.scheme != "http" && endpoint.scheme != "https") {
        return std::nullopt;
    }

    const std::string_view afterScheme = std::string_view(trimmed).substr(schemeEnd + 3);
    // The authority has to be cut out before looking for '@' or ':', since both may also occur in
    // a path or query. When no delimiter is found, npos makes substr take the whole remainder.
    const std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    std::string_view host;
    std::string_view portText;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // A closing bracket at index 1 means "[]", an empty host.
        if (close == std::string_view::npos || close <= 1) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const std::string_view afterBracket = authority.substr(close + 1);
        if (!afterBracket.empty()) {
            if (afterBracket.front() != ':') {
                return std::nullopt;
            }
            portText = afterBracket.substr(1);
        }
    } else {
        // An IPv6 literal must be bracketed; without brackets its colons could not be told from
        // the one before a port.
        const auto colons = std::count(authority.begin(), authority.end(), ':');
        if (colons > 1) {
            return std::nullopt;
        }
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
    }

    endpoint.host = normalizeLowerTrim(host);
    if (endpoint.host.empty() || endpoint.host.find_first_of(" \t\r\n/\\") != std::string::npos) {
        return std::nullopt;
    }

    // A bare trailing colon also lands here. Filling in the default makes an https URL without a
    // port equal to one that says 443.
    if (portText.empty()) {
        endpoint.port = endpoint.scheme == "https" ? "443" : "80";
    } else {
        if (!allDigits(portText)) {
            return std::nullopt;
        }
        const std::uint32_t port = digitsValue(portText, 65535);
        if (port < 1 || port > 65535) {
            return std::nullopt;
        }
        // Printing the number back drops leading zeros: "0443" is read as 443 and stored as "443",
        // so ports can be compared as text.
        endpoint.port = std::to_string(port);
    }
    return endpoint;
}

bool isAllowedCloudEndpoint(const CloudEndpoint& endpoint) {
    if (endpoint.scheme == "https") {
        return true;
    }
    if (endpoint.scheme != "http") {
        return false;
    }
    return endpoint.host == "localhost" || endpoint.host == "::1" || isLoopbackIpv4(endpoint.host);
}

} // namespace config_detail

// Keeps everything from the first slash after the scheme, including a query or fragment behind the
// path; with no slash there, the result is empty.
std::string Config::extractUrlPath(const std::string& url) {
    std::string_view rest(url);
    if (const std::size_t schemeEnd = rest.find("://"); schemeEnd != std::string_view::npos) {
        rest = rest.substr(schemeEnd + 3);
    }
    const std::size_t slash = rest.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
}

void Config::loadCloudConfig() {
    using config_detail::isAllowedCloudEndpoint;
    using config_detail::parseCloudEndpoint;

    // value_or covers only an absent variable. One set to empty text, or to slashes alone, leaves
    // the base empty and ends in the "is required" error below. Stripping also keeps the derived
    // GraphQL URL from getting a doubled slash.
    cloudBaseUrl = config_detail::stripTrailingSlashes(
        getEnvOptional("TOVARIN_CLOUD_BASE_URL").value_or(std::string(kBuiltInCloudBaseUrl)));
    cloudGraphqlUrl = getConfigValue("TOVARIN_CLOUD_GRAPHQL_URL");
    if (cloudGraphqlUrl.empty() && !cloudBaseUrl.empty()) {
        cloudGraphqlUrl = cloudBaseUrl + "/api/graphql";
    }
    cloudAuthNamespace = getConfigValue("TOVARIN_CLOUD_AUTH_NAMESPACE");
    telemetryDisabled = getConfigBool("TOVARIN_TELEMETRY_DISABLED");

    const std::filesystem::path authDir = appStateDir / "cloud" / "auth";
    cloudSessionPath = authDir / "session.json";
    consoleSessionPath = authDir / kConsoleSessionFileName;

    // The first failing rule's message is kept; the session paths then stay without a namespace.
    if (cloudBaseUrl.empty()) {
        cloudConfigError = "TOVARIN_CLOUD_BASE_URL is required for cloud login.";
        return;
    }
    const auto base = parseCloudEndpoint(cloudBaseUrl);
    if (!base) {
        cloudConfigError = "TOVARIN_CLOUD_BASE_URL must be an http:// or https:// URL.";
        return;
    }
    const auto graphql = cloudGraphqlUrl.empty() ? std::nullopt : parseCloudEndpoint(cloudGraphqlUrl);
    if (!graphql) {
        cloudConfigError = "TOVARIN_CLOUD_GRAPHQL_URL must be an http:// or https:// URL.";
        return;
    }
    if (!isAllowedCloudEndpoint(*base)) {
        cloudConfigError = "TOVARIN_CLOUD_BASE_URL must use https:// or http:// loopback dev origin.";
        return;
    }
    if (!isAllowedCloudEndpoint(*graphql)) {
        cloudConfigError = "TOVARIN_CLOUD_GRAPHQL_URL must use https:// or http:// loopback dev origin.";
        return;
    }
    // Comparing the parsed parts instead of the URL text ignores differences in path, letter case
    // and an explicitly written default port.
    if (base->scheme != graphql->scheme || base->host != graphql->host || base->port != graphql->port) {
        cloudConfigError = "TOVARIN_CLOUD_GRAPHQL_URL must share the TOVARIN_CLOUD_BASE_URL origin.";
        return;
    }
    if (!cloudAuthNamespace.empty() && !isValidAuthNamespace(cloudAuthNamespace)) {
        cloudConfigError =
            "TOVARIN_CLOUD_AUTH_NAMESPACE may contain only letters, numbers, '.', '_', and '-'.";
        return;
    }

    // Reached only when no rule failed. The error must be empty from here on, since
    // cloudAuthSessionPresent takes any text in it to mean there is no usable session.
    cloudConfigError.clear();
    if (!cloudAuthNamespace.empty()) {
        const std::filesystem::path namespaceDir = authDir / "namespaces" / cloudAuthNamespace;
        cloudSessionPath = namespaceDir / "session.json";
        consoleSessionPath = namespaceDir / kConsoleSessionFileName;
    }
}

bool Config::cloudAuthSessionPresent() const {
    if (cloudBaseUrl.empty() || !cloudConfigError.empty()) {
        return false;
    }
    // The error_code overload turns a file system failure into false instead of an exception.
    std::error_code error;
    return std::filesystem::is_regular_file(cloudSessionPath, error) && !error;
}

} // namespace tovarin
