/*
 * Reduces a guest query to printable ASCII behind a single question mark, or to an empty string
 * when nothing usable remains.
 */
#include "tovarin/bundle_loader/GuestLocationSearch.h"

#include <spdlog/spdlog.h>

namespace tovarin::bundle_loader {

std::string normalizeGuestLocationSearch(std::string_view search) {
    if (search.starts_with('?'))
        search.remove_prefix(1);
    if (const std::size_t hash = search.find('#'); hash != std::string_view::npos)
        search = search.substr(0, hash);
    if (search.empty())
        return {};
    for (const char c : search) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces, control characters and UTF-8 bytes fall outside this range; a single one
        // discards the whole query.
        if (byte < 0x21 || byte > 0x7E || c == '\\') {
            spdlog::error("Guest location.search value contains a noncanonical byte; launching with an empty query");
            return {};
        }
    }
    return "?" + std::string(search);
}

} // namespace tovarin::bundle_loader
