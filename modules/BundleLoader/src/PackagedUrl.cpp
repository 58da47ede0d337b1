/*
 * Turns a URL requested by a bundle into one canonical https URL on the packaged origin, together
 * with its path and query, or returns an error value that carries a message and the refused URL.
 * The input is first made absolute, then checked piece by piece (scheme, authority, credentials
 * mode, query, path) while its dot segments are resolved, and last mapped into the folder named by
 * the artifact identity. The result's path changes form on the way: it starts with "/" after
 * normalizing, and is relative to that folder after the mapping.
 */
#include "tovarin/bundle_loader/PackagedUrl.h"

#include "tovarin/bundle_loader/InstalledBundle.h"

#include <vector>

namespace tovarin::bundle_loader {
namespace detail {
namespace {

bool isAsciiLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isTrimmed(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// A colon counts as a scheme mark only if everything before it fits a scheme. "data:x" has a
// scheme, while "a/b:c" fails at the "/" and is treated as a relative path.
bool hasScheme(std::string_view text) noexcept {
    if (text.empty() || !isAsciiLetter(text[0]))
        return false;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < 1)
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true; // a "/", "?" or "#" before the colon fails the character test above
}

// Matches whole segments only: "/__game-assets/x" is under "/__game-assets", but "/__game-assets2"
// is not. The index is in range because a matching path of a different size must be longer than
// the root.
bool pathIsOrUnder(std::string_view pathPart, std::string_view root) noexcept {
    if (pathPart.substr(0, root.size()) != root)
        return false;
    return pathPart.size() == root.size() || pathPart[root.size()] == '/';
}

std::string absoluteBundleUrl(std::string_view input, const InstalledBundle& bundle) {
    while (!input.empty() && isTrimmed(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && isTrimmed(input.back()))
        input.remove_suffix(1);
    if (input.empty())
        return bundle.baseUrl();
    // This test has to precede the single-slash branch below, which would otherwise take the host
    // in "//host/x" for a folder name.
    if (input.substr(0, 2) == "//")
        return "https:" + std::string(input);
    if (hasScheme(input))
        return std::string(input);
    if (input.front() == '/') {
        // The query and fragment are cut off for the comparison only, so "/__game-assets?v=1"
        // still matches its root.
        const std::string_view pathPart = input.substr(0, input.find_first_of("?#"));
        const std::string identityRoot = "/" + std::string(bundle.artifactIdentity());
        if (pathIsOrUnder(pathPart, "/__game-assets") || pathIsOrUnder(pathPart, identityRoot)) {
            return std::string(kPackagedOrigin) + std::string(input);
        }
        // Joined without a separator, so this relies on baseUrl() ending in "/". The input's own
        // slash is dropped to avoid a double one, which the path check would refuse.
        return bundle.baseUrl() + std::string(input.substr(1));
    }
    return bundle.baseUrl() + std::string(input);
}

PackagedUrlError refuse(std::string message, std::string url) {
    return {std::move(message), std::move(url)};
}

} // namespace

PackagedUrlResult normalizePackagedUrl(std::string_view input, const InstalledBundle& bundle,
                                       std::string_view credentials) {
    std::string absolute = absoluteBundleUrl(input, bundle);
    const auto colon = absolute.find(':');
    if (absolute.empty() || colon == std::string::npos) {
        return os::Unexpected(refuse("Packaged URL resolver rejected a malformed URL", absolute));
    }
    // The slices taken below, down to the path segments, point into `absolute`. It must not be
    // changed or moved from until the result has been built.
    const std::string_view text = absolute;
    // The second substr cannot throw, since colon + 1 is at most the text size. For "https:" it
    // yields an empty view and the URL is refused.
    if (asciiLower(text.substr(0, colon)) != "https" || text.substr(colon + 1, 2) != "//") {
        return os::Unexpected(refuse("Packaged URLs permit only the reserved HTTPS bundle origin", absolute));
    }
    const std::size_t authorityStart = colon + 3;
    std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = text.size();
    const std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    if (authority.find('@') != std::string_view::npos) {
        return os::Unexpected(refuse("Packaged URLs reject URL credentials", absolute));
    }
    // The authority is compared as a whole, so any port other than 443 makes it a foreign origin.
    const std::string host = asciiLower(authority);
    if (host != kPackagedHost && host != std::string(kPackagedHost) + ":443") {
        return os::Unexpected(
            refuse("Packaged URL resolver rejected a foreign origin or network request", absolute));
    }
    if (credentials != "same-origin" && credentials != "omit") {
        return os::Unexpected(refuse("Packaged URLs reject credentialed requests", absolute));
    }

    std::string_view rest = text.substr(authorityEnd);
    rest = rest.substr(0, rest.find('#'));
    const auto questionMark = rest.find('?');
    std::string_view rawPath = rest.substr(0, questionMark);
    const std::string_view query =
        questionMark == std::string_view::npos ? std::string_view{} : rest.substr(questionMark);
    if (rawPath.empty())
        rawPath = "/";
    // The query is copied through unchanged, so it may hold "%", unlike the path. Spaces, control
    // characters, non-ASCII bytes and backslashes are refused.
    for (const char c : query) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '\\') {
            return os::Unexpected(refuse("Packaged URL resolver rejected a noncanonical query", absolute));
        }
    }
    if (rawPath.front() != '/') {
        return os::Unexpected(refuse("Packaged URL resolver rejected a malformed absolute URL", absolute));
    }

    std::vector<std::string_view> segments;
    std::size_t segmentStart = 1;
    // Runs one step past the last character so that the end of the text closes the final segment
    // just as a slash does. "/a/./b/../c" leaves the segments a and c.
    for (std::size_t i = 1; i <= rawPath.size(); ++i) {
        const bool atEnd = i == rawPath.size();
        if (!atEnd && rawPath[i] != '/') {
            const auto byte = static_cast<unsigned char>(rawPath[i]);
            // With "%" refused, dot segments and separators can appear only in literal form, where
            // the segment tests below see them.
            if (byte < 0x21 || byte > 0x7E || byte == '%' || byte == ':' || byte == '\\') {
                return os::Unexpected(refuse(
                    "Packaged URL resolver rejected a noncanonical or percent-encoded path", absolute));
            }
            continue;
        }
        const std::string_view segment = rawPath.substr(segmentStart, i - segmentStart);
        segmentStart = i + 1;
        // An empty segment is accepted only at the end, where it means a trailing slash: "/a/"
        // passes and "/a//b" does not.
        if (segment.empty()) {
            if (!atEnd) {
                return os::Unexpected(
                    refuse("Packaged URL resolver rejected a repeated path separator", absolute));
            }
        } else if (segment == ".") {
        } else if (segment == "..") {
            // As a browser does, ".." stops at the origin's root, which stands for the folder's.
            if (!segments.empty())
                segments.pop_back();
        } else {
            segments.push_back(segment);
        }
    }

    ResolvedPackagedUrl resolved;
    std::string& canonical = resolved.path;
    canonical.reserve(rawPath.size());
    canonical.push_back('/');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i != 0)
            canonical.push_back('/');
        canonical.append(segments[i]);
    }
    // The segment list loses the trailing slash, so it is restored from the raw path: "/a/b/.."
    // becomes "/a/", while "/a/.." is already "/" and gains nothing.
    const bool directoryLike = rawPath.ends_with("/") || rawPath.ends_with("/.") || rawPath.ends_with("/..");
    if (directoryLike && !canonical.ends_with("/"))
        canonical.push_back('/');
    resolved.query = std::string(query);
    resolved.url.reserve(kPackagedOrigin.size() + canonical.size() + query.size());
    resolved.url.append(kPackagedOrigin).append(canonical).append(query);
    return resolved;
}

PackagedUrlResult resolveBundleUrl(std::string_view input, const InstalledBundle& bundle,
                                   std::string_view credentials) {
    auto normalized = normalizePackagedUrl(input, bundle, credentials);
    if (!normalized)
        return normalized;
    const std::string prefix = "/" + std::string(bundle.artifactIdentity()) + "/";
    // The URL already names the folder, so only the path is shortened: with identity "id",
    // "/id/img/a.png" becomes "img/a.png".
    if (normalized->path.starts_with(prefix)) {
        normalized->path.erase(0, prefix.size());
        return normalized;
    }
    // Normalizing lets this root through, but it lies outside the identity folder and must not be
    // remapped into it by the code below.
    if (pathIsOrUnder(normalized->path, "/__game-assets")) {
        return os::Unexpected(refuse("Packaged URL escapes its artifact identity prefix", normalized->url));
    }
    // A game is made for a site that serves its folder at the root: any other path of the origin
    // (location.origin + "/x.png", "../x.png" from the top) names a file of the folder.
    normalized->path.erase(0, 1);
    // The URL still lacks the folder prefix and is rebuilt from the shortened path. With identity
    // "id", "/x.png" gives the path "x.png" and a URL ending in "/id/x.png".
    normalized->url.clear();
    normalized->url.append(kPackagedOrigin).append(prefix).append(normalized->path).append(normalized->query);
    return normalized;
}

} // namespace detail

PackagedUrlResult InstalledBundle::resolveUrl(std::string_view input, std::string_view credentials) const {
    return detail::resolveBundleUrl(input, *this, credentials);
}

} // namespace tovarin::bundle_loader
