#pragma once

// The page's cursor as the host receives it: the CSS cursor keyword at once, then the first
// decoded `url(...)` image the host accepts, with its hotspot, in its place.

#include "os/Window.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace tovarin::dom_core {

enum class CursorApplyResult : std::uint8_t {
    Applied = 0, // the host shows the image
    Refused = 1, // the next candidate, or the keyword, is tried
};

using CursorImageHandler = std::function<CursorApplyResult(const os::CursorImageDescriptor&)>;
using CursorKeywordHandler = std::function<void(std::string_view)>;

// Larger images are refused as cursors (the hosts' common hardware limit).
inline constexpr std::int32_t kMaxCursorImageSize = 128;

} // namespace tovarin::dom_core
