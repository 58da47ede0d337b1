#pragma once

// The page's cursor as the host receives it: a decoded `url(...)` image with its hotspot, or a
// CSS cursor keyword when no image could be used.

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
