#pragma once

// The natives through which the DOM script registers a canvas, claims it for WebGPU or WebGL, asks
// the host's providers for those contexts, reports resizes and releases the canvas; and the realm
// close's release of every canvas record.

#include "tovarin/js_runtime/ValueHandle.h"

#include <memory>

namespace tovarin::dom_core::detail {

struct RealmControl;

js_runtime::NativeValue canvasRegisterNative(const std::weak_ptr<RealmControl>& weak,
                                             const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasAssociateOwnerNative(const js_runtime::CallFrame& frame);
// `api` 2 claims for WebGPU, 3 for WebGL.
js_runtime::NativeValue canvasClaimNative(const std::weak_ptr<RealmControl>& weak,
                                          const js_runtime::CallFrame& frame, std::uint8_t api);
js_runtime::NativeValue canvasContextNative(const std::weak_ptr<RealmControl>& weak,
                                            const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasWebGlContextNative(const std::weak_ptr<RealmControl>& weak,
                                                 const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasWebGlAvailableNative(const std::weak_ptr<RealmControl>& weak);
js_runtime::NativeValue canvasResizedNative(const std::weak_ptr<RealmControl>& weak,
                                            const js_runtime::CallFrame& frame);
js_runtime::NativeValue canvasReleaseNative(const std::weak_ptr<RealmControl>& weak,
                                            const js_runtime::CallFrame& frame);

// At close, with the mutex held: recorded paint is finished, each raster's memory pressure drops
// to 0, GPU canvases are released on the client and every record with its charges goes; the
// providers are emptied. Never throws.
void closeCanvasRealmState(RealmControl& control) noexcept;

} // namespace tovarin::dom_core::detail
