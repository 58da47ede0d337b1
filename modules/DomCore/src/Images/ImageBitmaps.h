#pragma once

// The image-bitmap and cursor natives of the bootstrap object.

#include "tovarin/js_runtime/ValueHandle.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tovarin::dom_core::detail {

struct RealmControl;

// The native of `member` (imageBitmapSnapshot, imageBitmapDecode, imageBitmapClose, cursorApply);
// nothing for any other member.
std::optional<js_runtime::NativeValue> imageBitmapNative(std::string_view member,
                                                         const std::weak_ptr<RealmControl>& weak,
                                                         const js_runtime::CallFrame& frame);

} // namespace tovarin::dom_core::detail
