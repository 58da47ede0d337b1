#pragma once

// The image-bitmap natives of the bootstrap object.

#include "tovarin/js_runtime/ValueHandle.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tovarin::js_runtime {
class Realm;
}
namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::dom_core::detail {

struct RealmControl;

// The native of `member` (imageBitmapSnapshot, imageBitmapDecode, imageBitmapClose,
// imageBitmapTransform); nothing for any other member.
std::optional<js_runtime::NativeValue> imageBitmapNative(std::string_view member,
                                                         const std::weak_ptr<RealmControl>& weak,
                                                         const js_runtime::CallFrame& frame);

// Owner thread, mutex not held: a new bitmap holding `image` (charged to the decoded-image counter
// until closed), as the script receives it: `{bitmap, width, height}`.
js_runtime::ValueHandle imageBitmapOf(js_runtime::Realm& realm, RealmControl& control,
                                      std::shared_ptr<const image_loader::DecodedImage> image,
                                      const js_runtime::ValueHandle& prototype);

// With the record's mutex held: the pixels of `value` when it is an open image bitmap of this
// realm; null otherwise (a closed bitmap keeps none).
std::shared_ptr<const image_loader::DecodedImage> imageBitmapPixels(js_runtime::Realm& realm, RealmControl& control,
                                                                    const js_runtime::ValueHandle& value);

// With the record's mutex held: nothing when `value` is no image bitmap; else its pixels, null
// once it was closed.
std::optional<std::shared_ptr<const image_loader::DecodedImage>>
imageBitmapLookup(js_runtime::Realm& realm, RealmControl& control, const js_runtime::ValueHandle& value);

} // namespace tovarin::dom_core::detail
