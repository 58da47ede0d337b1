#pragma once

// Packaged URL rules: any text a game hands to fetch or an image source
// becomes one canonical URL under the packaged origin, and from there the
// logical path of a bundle file. Pure byte scans, no general URL parser.

#include "os/Expected.h"

#include <string>
#include <string_view>

namespace tovarin::bundle_loader {

class InstalledBundle;

// Host of kPackagedOrigin; compared case-insensitively.
inline constexpr std::string_view kPackagedHost = "game.tovarin.invalid";

struct ResolvedPackagedUrl {
    std::string url;   // origin + canonical path + query
    std::string path;  // canonical path, or the logical path after the identity prefix
    std::string query; // with its "?", or empty
};

struct PackagedUrlError {
    std::string message;
    std::string url;
};

using PackagedUrlResult = os::Expected<ResolvedPackagedUrl, PackagedUrlError>;

namespace detail {

// Canonicalises and checks origin, credentials, path and query.
[[nodiscard]] PackagedUrlResult normalizePackagedUrl(std::string_view input, const InstalledBundle& bundle,
                                                     std::string_view credentials);
// As normalizePackagedUrl, then strips "/" + identity + "/"; any other path but the reserved
// "/__game-assets" names a file from the folder's root, as on a site serving the folder there.
[[nodiscard]] PackagedUrlResult resolveBundleUrl(std::string_view input, const InstalledBundle& bundle,
                                                 std::string_view credentials);

} // namespace detail
} // namespace tovarin::bundle_loader
