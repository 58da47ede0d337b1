#pragma once

// The image-element natives of the bootstrap object and the realm-side delivery of decode results.

#include "Images/ImageDecodeQueue.h"

#include "tovarin/js_runtime/ValueHandle.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tovarin::dom_core::detail {

struct RealmControl;
struct DecodedImageDelivery;

// The native of `member` (imageRegister, imageRelease, imageSweep, imageLoad, imageCancel,
// imageAttachment, the bitmap, background and cursor natives); nothing for any other member.
std::optional<js_runtime::NativeValue> imageNative(std::string_view member, const std::weak_ptr<RealmControl>& weak,
                                                   const js_runtime::CallFrame& frame);
// The registered image element behind `element` (one deref per record, mutex not held).
std::optional<std::uint64_t> imageElementIdentity(js_runtime::Realm& realm, RealmControl& control,
                                                  const js_runtime::ValueHandle& element);
// The realm record while it is open; null once it closed or went.
std::shared_ptr<RealmControl> openImageControl(const std::weak_ptr<RealmControl>& weak);
// Queues the decode of `url`, with the default resolver when none is installed; NativeError
// "DOM image decoder is closed" without a queue or once it closed.
void queueImageDecode(const std::shared_ptr<ImageDecodeQueue>& queue, const std::string& url,
                      bundle_loader::PackagedImageSourceResolver resolver);
// What a decode is queued with while no resolver is installed: every URL fails, saying why.
bundle_loader::PackagedImageSourceResolver defaultImageSourceResolver();
// Owner thread: hands a delivery to its waiters through applyImageResult, skipping stale ones.
void deliverImageWaiters(js_runtime::Realm& realm, RealmControl& control, const DecodedImageDelivery& delivery);
// The body of a decode queue's realm task: admission into the cache, diagnostics, delivery.
void deliverDecodeResult(js_runtime::Realm& realm, const std::weak_ptr<RealmControl>& weak, const std::string& url,
                         ImageDecodeQueue::Result& result);

} // namespace tovarin::dom_core::detail
