#pragma once

// The page's cursor: `cursorApply` shows the keyword at once, then looks for the first candidate
// image that decodes and the host accepts. Candidates are decoded on the realm's decode thread
// through the decoded-image cache; each request has a generation, so answers for an earlier
// cursor value are dropped.

#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>

namespace tovarin::dom_core::detail {

struct RealmControl;
struct DecodedImageDelivery;

// The cursorApply(candidates, keyword) native.
js_runtime::NativeValue cursorApply(const std::weak_ptr<RealmControl>& weak, const js_runtime::CallFrame& frame);
// Owner thread, mutex not held: the cursor waiters of a decode result go on with their search.
void deliverCursorWaiters(const std::shared_ptr<RealmControl>& control, const DecodedImageDelivery& delivery);

} // namespace tovarin::dom_core::detail
