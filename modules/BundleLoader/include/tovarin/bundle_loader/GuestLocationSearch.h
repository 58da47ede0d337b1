#pragma once

#include <string>
#include <string_view>

namespace tovarin::bundle_loader {

// The location.search a guest sees: empty, or "?" and the query without its fragment. A text
// holding a byte outside 0x21 to 0x7E, or a backslash, is refused with one error log line and
// an empty result. Any thread.
[[nodiscard]] std::string normalizeGuestLocationSearch(std::string_view search);

} // namespace tovarin::bundle_loader
