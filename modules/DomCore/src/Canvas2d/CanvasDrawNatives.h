#pragma once

// The bodies of the canvas draw, path, text and serialisation natives. Each runs on the realm's
// owner thread with the frame of one call; `weak` is the realm record the installed closure holds.
// Arguments are checked (in argument order) before the realm is consulted; a closed realm makes a
// drawing call a silent no-op.

#include "tovarin/js_runtime/ValueHandle.h"

#include <memory>

namespace tovarin::dom_core::detail {

struct RealmControl;

js_runtime::NativeValue canvasFillPathNative(const std::weak_ptr<RealmControl>& weak,
                                             const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasStrokePathNative(const std::weak_ptr<RealmControl>& weak,
                                               const js_runtime::CallFrame& frame);

js_runtime::NativeValue canvasDrawNative(const std::weak_ptr<RealmControl>& weak,
                                         const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasDrawScaledNative(const std::weak_ptr<RealmControl>& weak,
                                               const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasDrawImageNative(const std::weak_ptr<RealmControl>& weak,
                                              const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasDrawImageScaledNative(const std::weak_ptr<RealmControl>& weak,
                                                    const js_runtime::CallFrame& frame);

// The slots canvasMeasureTextNative fills in the text-measure buffer.
inline constexpr std::size_t CanvasMeasureSlots = 10;
js_runtime::NativeValue canvasMeasureTextNative(const std::weak_ptr<RealmControl>& weak,
                                                const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasTextNative(const std::weak_ptr<RealmControl>& weak,
                                         const js_runtime::CallFrame& frame);

js_runtime::NativeValue canvasEncodePngNative(const std::weak_ptr<RealmControl>& weak,
                                              const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasDataUrlNative(const std::weak_ptr<RealmControl>& weak,
                                            const js_runtime::CallFrame& frame);
// (identity, handle, width, height, prototype): a bitmap of the canvas's pixels, copied.
js_runtime::NativeValue canvasBitmapNative(const std::weak_ptr<RealmControl>& weak,
                                           const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasSerializeTransientNative(const js_runtime::CallFrame& frame);

} // namespace tovarin::dom_core::detail
