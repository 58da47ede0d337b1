#pragma once

// A canvas read as an image: the handle a canvas-like object was registered with, whole-canvas
// snapshots, the drawable pixels of an image element for drawImage and the image identity argument
// of the draw natives. Each read settles a canvas that failed on the GPU first.

#include "Canvas2d/CanvasRasterRecords.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>

namespace tovarin::dom_core {

// The handle from the script's canvasSourceHandle hook (empty for a non-canvas or a closed realm).
// Owner thread (std::logic_error "Canvas source handles must be read on the realm owner thread");
// call without the realm mutex.
js_runtime::ValueHandle canvasSourceHandle(RealmControl& control, const js_runtime::ValueHandle& source);

// With the realm mutex held: a copy of the whole canvas, or empty when no record has `handle`.
// NotSupportedError for a canvas without a 2D raster, InvalidStateError "The canvas has zero width
// or height" for an empty one.
std::shared_ptr<const image_loader::DecodedImage> snapshotCanvas(RealmControl& control,
                                                                 const js_runtime::ValueHandle& handle);

// Without the realm mutex: the straight-alpha pixels drawImage draws for image element `handle`
// named by `variantIdentity`; premultiplied pixels are converted only for a GPU destination.
std::shared_ptr<const image_loader::DecodedImage>
canvasDrawableImage(const std::shared_ptr<RealmControl>& control, const js_runtime::ValueHandle& handle,
                    std::uint64_t variantIdentity, bool toGpuCanvas);

// Argument 2 of a drawImage call: a whole number from 0 to 2^53 - 1.
std::uint64_t canvasImageIdentity(const js_runtime::CallFrame& frame);

} // namespace tovarin::dom_core
