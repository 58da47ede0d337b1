// Image bitmaps. A bitmap is a kind-1 source record holding immutable decoded pixels (shared with
// the image it was taken from) behind a native-object wrapper; its bytes are charged to the
// decoded-image counter until it is closed, collected or the realm closes.

#include "Images/ImageBitmaps.h"

#include "DomCoreRealmControl.h"
#include "Images/DecodedImages.h"
#include "Images/ImageDecodeQueue.h"

#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tovarin::dom_core::detail {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeObjectLifetime;
using js_runtime::NativeObjectToken;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

// Bitmap wrappers are grouped under an owner of their own, so their collection reports are ours.
constexpr std::uint64_t kBitmapOwner = 0xB17A000000000001ULL;
constexpr std::uint32_t kBitmapTag = 0xB17A;
// Slots run from 1 to 0xFFFFFFFF and generations start at 1, so neither 32-bit token field is ever
// 0.
constexpr std::uint64_t kSlotSpan = 0xFFFFFFFFULL;
// The largest integer up to which a double holds every integer exactly; ids travel to and from
// script as numbers, so none may exceed it.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// Splits a 64-bit id over the token's two 32-bit fields, the remainder in the slot and the
// quotient in the generation. Id 1 gives slot 2, generation 1; id 0xFFFFFFFF gives slot 1,
// generation 2. `bitmapId` and `releaseCollectedBitmaps` undo this arithmetic, so all three must
// change together.
NativeObjectToken bitmapToken(std::uint64_t id) {
    return {kBitmapOwner, static_cast<std::uint32_t>(id % kSlotSpan + 1), static_cast<std::uint32_t>(id / kSlotSpan + 1),
            kBitmapTag};
}

// The id a wrapper's token carries, or nothing for an object that is no bitmap. It does not tell
// whether the record still exists: a closed bitmap keeps its id, so callers must look it up in
// `sources`.
std::optional<std::uint64_t> bitmapId(Realm& realm, const ValueHandle& value) {
    const auto token = realm.nativeObjectToken(value);
    if (!token || token->owner != kBitmapOwner || token->tag != kBitmapTag) {
        return std::nullopt;
    }
    // Slot 1, generation 2 gives 1 * 0xFFFFFFFF + 0, the id `bitmapToken` started from. The
    // widening cast comes first so that the product is formed in 64 bits.
    return (static_cast<std::uint64_t>(token->generation) - 1) * kSlotSpan + (token->slot - 1);
}

// The returned pointer keeps the control alive, but the lock ends here and the realm may close
// right afterwards. Code that later adds a record therefore tests `open` again under its own lock.
std::shared_ptr<RealmControl> requireOpen(const std::weak_ptr<RealmControl>& weak) {
    auto control = weak.lock();
    if (control) {
        std::lock_guard lock(control->mutex);
        if (control->open) {
            return control;
        }
    }
    throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
}

// Mutex held.
void dropBitmap(RealmControl& control, std::uint64_t id) {
    // A missing id is ignored, so closing a bitmap twice, or closing it before its wrapper is
    // collected, gives its bytes back once. The kind test keeps image element records, which share
    // this map, from being erased here.
    const auto found = control.images.sources.find(id);
    if (found == control.images.sources.end() || found->second.kind != 1) {
        return;
    }
    // The amount is read from the record, so it must come before the erase, which invalidates
    // `found`.
    control.rasterLedger->subtractDecoded(found->second.bitmapBytes);
    control.images.sources.erase(found);
}

// Wrappers the engine collected give their pixels back.
void releaseCollectedBitmaps(Realm& realm, RealmControl& control) {
    // Collected tokens are fetched when a new bitmap is about to be made, before the mutex is
    // taken. With none waiting, the lock is never touched.
    const std::vector<NativeObjectToken> collected = realm.takeCollectedNativeObjects(kBitmapOwner);
    if (collected.empty()) {
        return;
    }
    std::lock_guard lock(control.mutex);
    for (const NativeObjectToken& token : collected) {
        dropBitmap(control, (static_cast<std::uint64_t>(token.generation) - 1) * kSlotSpan + (token.slot - 1));
    }
}

// Mutex held: the next id from the counter image elements share.
std::uint64_t takeBitmapId(RealmControl& control) {
    // Id 2^53 - 1 is still handed out and the next call throws, leaving the counter as it was. An
    // id is spent once taken: later failures do not give it back, so no two records ever share
    // one.
    if (control.images.nextSourceId > static_cast<std::uint64_t>(kMaxSafeInteger)) {
        throw NativeError(NativeErrorKind::RangeError, "DOM decoded image source identity space is exhausted");
    }
    return control.images.nextSourceId++;
}

// Owner thread: a new bitmap of `image` with `prototype`.
ValueHandle makeBitmap(Realm& realm, RealmControl& control, std::shared_ptr<const image_loader::DecodedImage> image,
                       const ValueHandle& prototype) {
    // Measured before `image` is moved into the record below. An image whose size cannot be worked
    // out is charged as 0 bytes.
    const std::uint64_t bytes = dom_core::decodedImageByteSize(*image).value_or(0);
    std::uint64_t id = 0;
    {
        // The lock covers the record and its charge, and ends before the wrapper is made, because
        // the failure path below takes the mutex again.
        std::lock_guard lock(control.mutex);
        // Callers checked earlier and then let go of the mutex, so the realm may have closed in
        // the meantime.
        if (!control.open) {
            throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
        }
        // Taken before anything is stored, so that running out of ids leaves nothing to undo.
        id = takeBitmapId(control);
        DecodedImageSourceRecord record;
        record.kind = 1;
        record.image = std::move(image);
        record.bitmapBytes = bytes;
        control.images.sources.emplace(id, std::move(record));
        control.rasterLedger->addDecoded(bytes);
    }
    // The record is now in the map and charged. If wrapping fails, no wrapper is left whose close
    // or collection could release it, so the handler drops it before passing the error on.
    try {
        ValueHandle wrapper = realm.wrapNativeObject(bitmapToken(id), prototype, NativeObjectLifetime::Collected);
        // The engine is told the same byte count that the ledger was charged, since the pixels lie
        // outside the script heap.
        realm.setExternalMemoryPressure(wrapper, bytes);
        return wrapper;
    } catch (...) {
        std::lock_guard lock(control.mutex);
        dropBitmap(control, id);
        throw;
    }
}

// What the script receives: `{bitmap, width, height}`.
ValueHandle bitmapResult(Realm& realm, const ValueHandle& wrapper, const image_loader::DecodedImage& image) {
    ValueHandle result = realm.createNullPrototypeObject();
    realm.setProperty(result, "bitmap", NativeValue(wrapper));
    realm.setProperty(result, "width", static_cast<double>(image.width));
    realm.setProperty(result, "height", static_cast<double>(image.height));
    return result;
}

// Also false when the argument is absent, so a check of the last index doubles as a presence
// check. Functions count as objects; an ArrayBuffer has a kind of its own and does not.
bool isObject(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) {
        return false;
    }
    const ValueKind kind = frame.argument(index).kind();
    return kind == ValueKind::Object || kind == ValueKind::Function;
}

// The pixels a snapshot copies: an image element's (by identity) or another open bitmap's.
std::shared_ptr<const image_loader::DecodedImage> snapshotSource(Realm& realm, RealmControl& control,
                                                                 const CallFrame& frame) {
    // Held through the lookup. The returned pointer shares ownership, so the pixels outlive the
    // record if it is erased after the lock ends.
    std::lock_guard lock(control.mutex);
    if (frame.argument(0).kind() == ValueKind::Number) {
        const double value = frame.argument(0).number();
        // Written as a negated range so that NaN fails too. The test has to precede the cast
        // below, since converting a negative or oversized double to an integer is undefined; 1.5
        // is refused by the truncation test.
        if (!(value >= 1.0 && value <= kMaxSafeInteger) || std::trunc(value) != value) {
            return nullptr;
        }
        const auto found = control.images.sources.find(static_cast<std::uint64_t>(value));
        // A bitmap's id passed as a plain number finds a kind-1 record and is refused; bitmaps are
        // reached through their wrappers.
        return found != control.images.sources.end() && found->second.kind == 0 ? found->second.image : nullptr;
    }
    const auto id = bitmapId(realm, frame.argument(0).root());
    if (!id) {
        return nullptr;
    }
    const auto found = control.images.sources.find(*id);
    // A closed bitmap has no record and one still decoding has an empty image, so both come back
    // as null.
    return found != control.images.sources.end() ? found->second.image : nullptr;
}

} // namespace


// Used for pixels this module has just built. Collected bitmaps are released first, so their bytes
// leave the counter before the new ones are added.
ValueHandle imageBitmapOf(Realm& realm, RealmControl& control, std::shared_ptr<const image_loader::DecodedImage> image,
                          const ValueHandle& prototype) {
    releaseCollectedBitmaps(realm, control);
    const image_loader::DecodedImage& pixels = *image;
    // `image` is copied rather than moved, because `pixels` refers to the object it owns and is
    // read once more below.
    const ValueHandle wrapper = makeBitmap(realm, control, image, prototype);
    return bitmapResult(realm, wrapper, pixels);
}

// Takes no lock, so the caller must hold the mutex, as `imageBitmapTransform` does. Null covers
// three cases alike: not a bitmap, closed, and still decoding. Use `imageBitmapLookup` where the
// first must be told from the others.
std::shared_ptr<const image_loader::DecodedImage> imageBitmapPixels(Realm& realm, RealmControl& control,
                                                                    const ValueHandle& value) {
    const auto id = bitmapId(realm, value);
    if (!id) {
        return nullptr;
    }
    const auto found = control.images.sources.find(*id);
    return found != control.images.sources.end() && found->second.kind == 1 ? found->second.image : nullptr;
}

// Three answers: no value for an object that is not a bitmap, a null pointer for a bitmap that is
// closed or still decoding, and otherwise its pixels. Like `imageBitmapPixels`, it reads the map
// without locking.
std::optional<std::shared_ptr<const image_loader::DecodedImage>>
imageBitmapLookup(Realm& realm, RealmControl& control, const ValueHandle& value) {
    const auto id = bitmapId(realm, value);
    if (!id) {
        return std::nullopt;
    }
    const auto found = control.images.sources.find(*id);
    if (found == control.images.sources.end() || found->second.kind != 1) {
        // An engaged optional holding null, not `nullopt`: the object is a bitmap but has no
        // record any more.
        return std::shared_ptr<const image_loader::DecodedImage>();
    }
    return found->second.image;
}

namespace {

// (bytes, width, height, prototype): a new bitmap holding a copy of straight RGBA texels, as an
// ImageData gives them.
NativeValue imageBitmapFromTexels(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // Equal to 16776704. At most about 1.1e15 bytes can result from width * height * 4, which fits
    // a 64-bit size.
    constexpr double kExtentLimit = 32767.0 * 512.0;
    // The caller has already counted four arguments, so the direct reads of 0 to 2 are in range.
    if (!isObject(frame, 3) || frame.argument(1).kind() != ValueKind::Number ||
        frame.argument(2).kind() != ValueKind::Number || frame.argument(0).kind() != ValueKind::Object) {
        throw NativeError(NativeErrorKind::TypeError, "Image bitmap texels require bytes, a size and a prototype");
    }
    const double w = frame.argument(1).number();
    const double h = frame.argument(2).number();
    // The negated form also refuses NaN, and fractions fail the truncation test, so the casts
    // below are exact.
    if (!(w >= 1 && w <= kExtentLimit && std::trunc(w) == w) || !(h >= 1 && h <= kExtentLimit && std::trunc(h) == h)) {
        throw NativeError(NativeErrorKind::RangeError, "Image bitmap texels have no usable size");
    }
    js_runtime::BorrowedBytes borrowed;
    // A native error from the borrow becomes a null result here, whereas `imageBitmapDecode` lets
    // it reach the script as an exception.
    try {
        borrowed = frame.argument(0).borrowBytes();
    } catch (const NativeError&) {
        return nullptr; // a detached buffer: the script rejects
    }
    // The length must match exactly, with no row padding: 2 x 3 texels need 24 bytes.
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (borrowed.data == nullptr || borrowed.byteLength != size) {
        return nullptr; // a detached or mismatched buffer: the script rejects
    }
    Realm& realm = *frame.realm();
    const auto control = requireOpen(weak);
    // Just the size and pixels are filled in; the format and the alpha flag keep the defaults of
    // `DecodedImage`.
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = static_cast<std::uint32_t>(w);
    image->height = static_cast<std::uint32_t>(h);
    const auto* begin = reinterpret_cast<const std::byte*>(borrowed.data);
    // The bytes are merely borrowed from the script's buffer, so they are copied before any
    // further call into the realm.
    image->pixels.assign(begin, begin + size);
    return imageBitmapOf(realm, *control, std::move(image), frame.argument(3).root());
}

// The argument count picks the form: four go to the texel path, two take a snapshot, and other
// counts are a TypeError. A snapshot copies no pixels; the new record shares the source's
// immutable image, yet is charged its full size.
NativeValue imageBitmapSnapshot(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() == 4) {
        return imageBitmapFromTexels(weak, frame);
    }
    if (frame.size() != 2 || !isObject(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError, "Image bitmap snapshot requires a source and a prototype");
    }
    Realm& realm = *frame.realm();
    const auto control = requireOpen(weak);
    releaseCollectedBitmaps(realm, *control);
    auto image = snapshotSource(realm, *control, frame);
    // Refused here are a source that was not found, one not decoded yet, float pixels, and an
    // image with an empty side.
    if (!image || (image->format == image_loader::DecodedPixelFormat::Rgba32Float) || image->width == 0 ||
        image->height == 0) {
        return nullptr; // nothing decoded to copy: the script rejects
    }
    // Passed by copy, because `*image` is still needed for the size reported to the script.
    const ValueHandle wrapper = makeBitmap(realm, *control, image, frame.argument(1).root());
    return bitmapResult(realm, wrapper, *image);
}

// [bitmap, promise]: the bitmap's record exists, empty, while its bytes decode; the bitmap task
// fills or erases it and settles the promise.
NativeValue imageBitmapDecode(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // Views are objects; the borrow refuses any object that is not one.
    if (frame.size() != 2 || !isObject(frame, 1) ||
        (frame.argument(0).kind() != ValueKind::ArrayBuffer && frame.argument(0).kind() != ValueKind::Object)) {
        throw NativeError(NativeErrorKind::TypeError, "ImageBitmap decode requires a buffer and a prototype");
    }
    Realm& realm = *frame.realm();
    const js_runtime::BorrowedBytes borrowed = frame.argument(0).borrowBytes();
    const auto* begin = reinterpret_cast<const std::byte*>(borrowed.data);
    // Decoding happens after this call returns, when the script may have changed or detached its
    // buffer, so the queue gets a copy of its own.
    std::vector<std::byte> bytes(begin, begin + borrowed.byteLength);
    const auto control = requireOpen(weak);
    releaseCollectedBitmaps(realm, *control);
    js_runtime::Promise promise = realm.createPromise();
    std::uint64_t id = 0;
    std::shared_ptr<ImageDecodeQueue> queue;
    {
        // The shared pointer to the queue is copied under the lock, so the queue object stays
        // alive while the wrapper is made without it.
        std::lock_guard lock(control->mutex);
        id = takeBitmapId(*control);
        queue = control->imageDecodeQueue;
    }
    // Made before the record, so a failure here costs an unused id and leaves nothing in the map
    // to clean up.
    const ValueHandle wrapper =
        realm.wrapNativeObject(bitmapToken(id), frame.argument(1).root(), NativeObjectLifetime::Collected);
    {
        std::lock_guard lock(control->mutex);
        // The realm may have closed while the wrapper was made. Throwing here leaves a wrapper
        // without a record, which `dropBitmap` ignores when its collection is reported.
        if (!control->open || !queue) {
            throw NativeError(NativeErrorKind::InvalidStateError, "DOM image decoder is closed");
        }
        DecodedImageSourceRecord record;
        record.kind = 1;
        // The record goes in before the job is queued, and the lock is kept across both steps.
        // `deliverBitmapResult` takes the same mutex, so a fast decode cannot look for the record
        // before it is there.
        control->images.sources.emplace(id, std::move(record));
        try {
            queue->enqueueBitmap(id, std::move(bytes), promise.resolver);
        } catch (...) {
            // Erased directly rather than through `dropBitmap`, as this record has not been
            // charged for any bytes.
            control->images.sources.erase(id);
            throw;
        }
    }
    // The script gets the wrapper at once and can close it while the promise is pending; delivery
    // then finds no record and rejects.
    ValueHandle result = realm.createArray(2);
    realm.setArrayElement(result, 0, NativeValue(wrapper));
    realm.setArrayElement(result, 1, NativeValue(promise.value));
    return result;
}

// Straight texels `t` through premultiplication and back, as a premultiplied store keeps them.
void premultipliedRoundTrip(std::uint8_t* t) {
    // Opaque texels survive premultiplication unchanged, so they are left alone.
    const unsigned a = t[3];
    if (a == 255) return;
    for (int c = 0; c < 3; ++c) {
        // Rounds to the nearest 8-bit value, and this is where precision is lost: colour 200 at
        // alpha 10 gives 2127 / 255 = 8, and the way back gives 2045 / 10 = 204.
        const unsigned premultiplied = (t[c] * a + 127) / 255;
        // Fully transparent texels lose their colour, and the test also keeps the division away
        // from zero.
        t[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (premultiplied * 255 + a / 2) / a));
    }
}

// The numbers are the codes the script passes as the last argument of `imageBitmapTransform`.
enum class ResizeFilter { Nearest = 0, Bilinear = 1, Cubic = 2, Trilinear = 3 };

// Alpha-weighted colour sums and the alpha of a bilinear sample at (fx, fy) in texel-centre
// coordinates, the edges held.
void bilinearSum(const std::uint8_t* in, std::uint32_t w, std::uint32_t h, double fx, double fy, double sum[4]) {
    // Both sides must be at least 1, or `w - 1` would wrap. A position of -0.5, left of the first
    // texel centre, becomes 0.
    fx = std::clamp(fx, 0.0, double(w - 1));
    fy = std::clamp(fy, 0.0, double(h - 1));
    const auto x0 = static_cast<std::uint32_t>(fx);
    const auto y0 = static_cast<std::uint32_t>(fy);
    // At the last column the right neighbour would lie outside, so it is capped; its weight is 0
    // there.
    const std::uint32_t xs[2] = {x0, std::min(x0 + 1, w - 1)};
    const std::uint32_t ys[2] = {y0, std::min(y0 + 1, h - 1)};
    const double wx[2] = {1 - (fx - x0), fx - x0};
    const double wy[2] = {1 - (fy - y0), fy - y0};
    for (int c = 0; c < 4; ++c) sum[c] = 0;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const std::uint8_t* t = in + (std::size_t{ys[j]} * w + xs[i]) * 4;
            // Weighting by alpha keeps the colour of transparent texels from bleeding in. Halfway
            // between opaque red and a clear texel, the red sum is 255 * 127.5 and the alpha sum
            // 127.5, which `storeSum` turns into red 255 at alpha 128.
            const double alpha = t[3] * wx[i] * wy[j];
            for (int c = 0; c < 3; ++c) sum[c] += t[c] * alpha;
            sum[3] += alpha;
        }
    }
}

// Straight RGBA8 of alpha-weighted sums.
void storeSum(const double sum[4], std::uint8_t* o) {
    // Adding a half before the floor rounds to nearest: 127.5 becomes 128. The clamp must come
    // first, as an out-of-range double cannot be cast to a byte.
    o[3] = static_cast<std::uint8_t>(std::floor(std::clamp(sum[3], 0.0, 255.0) + 0.5));
    for (int c = 0; c < 3; ++c) {
        // Dividing by the alpha sum undoes the weighting. With no alpha there is no colour to
        // recover, and the division is skipped.
        o[c] = sum[3] <= 0 ? 0 : static_cast<std::uint8_t>(std::floor(std::clamp(sum[c] / sum[3], 0.0, 255.0) + 0.5));
    }
}

// One copy of a mipmap chain: straight RGBA8.
struct MipLevel {
    // Holds width * height * 4 bytes, rows packed without padding.
    std::vector<std::uint8_t> texels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Half of `from` in each side that is over 1 (rounded down), each texel a 1-1 average of two
// texels or, along an odd side, a 1-2-1 average of three, weighted by alpha.
MipLevel halved(const std::uint8_t* in, std::uint32_t w, std::uint32_t h) {
    MipLevel out;
    // A side of 1 stays 1, so a long thin image keeps halving along its other side.
    out.width = std::max(1u, w / 2);
    out.height = std::max(1u, h / 2);
    out.texels.assign(std::size_t{out.width} * out.height * 4, 0);
    // Fills in the source positions and weights for one output position along one side and returns
    // how many there are. The weights add up to 1 in each case, which keeps brightness and alpha
    // level.
    const auto taps = [](std::uint32_t side, std::uint32_t at, std::uint32_t index[3], double weight[3]) {
        if (side == 1) {
            index[0] = 0; weight[0] = 1;
            return 1;
        }
        if (side % 2 == 0) {
            index[0] = 2 * at; index[1] = 2 * at + 1; weight[0] = weight[1] = 0.5;
            return 2;
        }
        // Neighbouring outputs share a texel: a side of 5 becomes 2, from texels 0, 1, 2 and 2, 3,
        // 4. As the half is rounded down, the last index never passes the end.
        index[0] = 2 * at; index[1] = 2 * at + 1; index[2] = 2 * at + 2;
        weight[0] = weight[2] = 0.25; weight[1] = 0.5;
        return 3;
    };
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::uint32_t rows[3];
        double wy[3];
        const int rowCount = taps(h, y, rows, wy);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t columns[3];
            double wx[3];
            const int columnCount = taps(w, x, columns, wx);
            double sum[4] = {};
            for (int j = 0; j < rowCount; ++j) {
                for (int i = 0; i < columnCount; ++i) {
                    const std::uint8_t* t = in + (std::size_t{rows[j]} * w + columns[i]) * 4;
                    const double alpha = t[3] * wx[i] * wy[j];
                    for (int c = 0; c < 3; ++c) sum[c] += t[c] * alpha;
                    sum[3] += alpha;
                }
            }
            storeSum(sum, out.texels.data() + (std::size_t{y} * out.width + x) * 4);
        }
    }
    return out;
}

// The Mitchell-Netravali cubic (B = C = 1/3) at distance `x` from a texel centre.
double mitchell(double x) {
    // At distance 0 the weight is 8/9 and at distance 1 it is 1/18, so even a sample right on a
    // texel takes a little from its neighbours. Further out it goes negative, about -0.035 at 1.5,
    // which is why results need clamping.
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

// `in` (straight RGBA, w x h) scaled to `out` (ow x oh): the nearest texel at the left or top of
// each step, or a bilinear, Mitchell cubic or two-copy bilinear sum around the texel centres with
// the edges held, weighted by alpha.
void resizeTexels(const std::uint8_t* in, std::uint32_t w, std::uint32_t h, std::uint8_t* out, std::uint32_t ow,
                  std::uint32_t oh, ResizeFilter filter) {
    // A reduction blends the two copies of a halving chain around its level: the base-2 logarithm
    // of the geometric mean of the two reductions, less a half.
    std::vector<MipLevel> levels;
    // `level` is the index of the larger of the two blended copies, and `fraction` is the share of
    // the smaller one.
    std::size_t level = 0;
    double fraction = 0;
    if (filter == ResizeFilter::Trilinear) {
        // 800 x 800 reduced to 100 x 100 gives 0.5 * log2(64) - 0.5 = 2.5: level 2 with fraction
        // 0.5, an even blend of the 200 and 100 texel copies.
        const double depth = 0.5 * std::log2((double(w) / ow) * (double(h) / oh)) - 0.5;
        // Enlargements and slight reductions, where the two ratios multiply to 2 or less, need no
        // smaller copies.
        if (depth <= 0) {
            filter = ResizeFilter::Bilinear;
        } else {
            level = static_cast<std::size_t>(depth);
            fraction = depth - static_cast<double>(level);
            MipLevel base;
            base.texels.assign(in, in + std::size_t{w} * h * 4);
            base.width = w;
            base.height = h;
            levels.push_back(std::move(base));
            // Two copies are needed, at `level` and the one after, but the chain may reach 1 x 1
            // sooner.
            while (levels.size() < level + 2 && (levels.back().width > 1 || levels.back().height > 1)) {
                const MipLevel& last = levels.back();
                // `last` points into the vector that is being grown; `halved` finishes reading it
                // before `push_back` can move the elements.
                levels.push_back(halved(last.texels.data(), last.width, last.height));
            }
            // Rounding down can shorten the chain. For 3 x 3 to 1 x 1 the depth is about 1.08,
            // asking for three copies, while there are just two; both samples then read the 1 x 1
            // copy.
            level = std::min(level, levels.size() - 1);
        }
    }
    for (std::uint32_t y = 0; y < oh; ++y) {
        for (std::uint32_t x = 0; x < ow; ++x) {
            std::uint8_t* o = out + (std::size_t{y} * ow + x) * 4;
            if (filter == ResizeFilter::Nearest) {
                // Integer division in 64 bits, so the product cannot overflow and the result stays
                // below `w`. Five columns reduced to two take columns 0 and 2.
                const auto sx = static_cast<std::size_t>(std::uint64_t{x} * w / ow);
                const auto sy = static_cast<std::size_t>(std::uint64_t{y} * h / oh);
                std::copy_n(in + (sy * w + sx) * 4, 4, o);
                continue;
            }
            if (filter == ResizeFilter::Cubic) {
                // Maps the centre of the output texel into source texel-centre coordinates.
                // Reducing 4 to 2, output 0 lands at 0.5, midway between texels 0 and 1.
                const double fx = (x + 0.5) * w / ow - 0.5;
                const double fy = (y + 0.5) * h / oh - 0.5;
                // Floor, not a plain cast, since the position may be negative: enlarging 2 to 4,
                // output 0 lies at -0.25 and its base column is -1. A cast would round towards 0.
                const auto x0 = static_cast<std::int64_t>(std::floor(fx));
                const auto y0 = static_cast<std::int64_t>(std::floor(fy));
                double sum[4] = {};
                double weights = 0;
                for (std::int64_t j = y0 - 1; j <= y0 + 2; ++j) {
                    const double wy = mitchell(fy - static_cast<double>(j));
                    // Rows beyond the edge reuse the edge row but keep the weight of their real
                    // distance.
                    const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, h - 1));
                    for (std::int64_t i = x0 - 1; i <= x0 + 2; ++i) {
                        const double weight = mitchell(fx - static_cast<double>(i)) * wy;
                        const auto column = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, w - 1));
                        const std::uint8_t* t = in + (row * w + column) * 4;
                        for (int c = 0; c < 3; ++c) sum[c] += t[c] * t[3] * weight;
                        sum[3] += t[3] * weight;
                        // Alpha is divided by this total so that rounding in the weights does not
                        // shift it. Colours need no such step, as both of their sums carry the
                        // same weights.
                        weights += weight;
                    }
                }
                const double alpha = std::clamp(sum[3] / weights, 0.0, 255.0);
                o[3] = static_cast<std::uint8_t>(std::floor(alpha + 0.5));
                for (int c = 0; c < 3; ++c) {
                    // Negative weights can bring the alpha sum to zero or below, or push a colour
                    // out of range, hence the test and the clamp.
                    o[c] = sum[3] <= 0 ? 0
                                       : static_cast<std::uint8_t>(std::floor(std::clamp(sum[c] / sum[3], 0.0, 255.0) + 0.5));
                }
                continue;
            }
            double sum[4] = {};
            if (filter != ResizeFilter::Trilinear) {
                bilinearSum(in, w, h, (x + 0.5) * w / ow - 0.5, (y + 0.5) * h / oh - 0.5, sum);
            } else {
                // Between the two smaller copies around the reduction's level.
                double smaller[4] = {};
                // Falls back to the last copy when the chain has none after `level`.
                const MipLevel& next = levels[std::min(level + 1, levels.size() - 1)];
                bilinearSum(next.texels.data(), next.width, next.height, (x + 0.5) * next.width / ow - 0.5,
                            (y + 0.5) * next.height / oh - 0.5, smaller);
                // Each copy is sampled with its own size in the mapping, so both samples lie at
                // the same relative place in the picture.
                const MipLevel& base = levels[level];
                bilinearSum(base.texels.data(), base.width, base.height, (x + 0.5) * base.width / ow - 0.5,
                            (y + 0.5) * base.height / oh - 0.5, sum);
                // Blended while still weighted by alpha; `storeSum` divides afterwards, so a
                // transparent sample adds no colour.
                for (int c = 0; c < 4; ++c) sum[c] = sum[c] * (1 - fraction) + smaller[c] * fraction;
            }
            storeSum(sum, o);
        }
    }
}

// (bitmap, sx, sy, sw, sh, flipY, premultiply, prototype[, resizeWidth, resizeHeight, filter]): a
// new bitmap of the source bitmap's texels in the rectangle at (sx, sy) of sw x sh (texels outside
// the source transparent black), scaled to the resize extents when given, flipped top to bottom
// when asked, and with premultiply its colours as a premultiplied store keeps them.
NativeValue imageBitmapTransform(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    constexpr double kCoordinateLimit = 2147483647.0;
    constexpr double kExtentLimit = 32767.0;
    if ((frame.size() != 8 && frame.size() != 11) || !isObject(frame, 0) || !isObject(frame, 7)) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Image bitmap transform requires a bitmap, a rectangle, two flags and a prototype");
    }
    double rect[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = frame.argument(i + 1);
        // A value that is not a number becomes NaN, which fails the truncation test below and ends
        // in the same RangeError as a bad number.
        const double v = value.kind() == ValueKind::Number ? value.number() : std::nan("");
        const bool extent = i >= 2;
        // The position may be negative or beyond the source, while the extents must be 1 to 32767.
        // Infinity passes the truncation test but not the magnitude test.
        if (!(std::trunc(v) == v) || std::fabs(v) > kCoordinateLimit || (extent && !(v >= 1 && v <= kExtentLimit))) {
            throw NativeError(NativeErrorKind::RangeError, "Image bitmap crop rectangle is outside the limits");
        }
        rect[i] = v;
    }
    // Without resize arguments the result has the size of the crop, and the filter is never run.
    std::uint32_t resized[2] = {static_cast<std::uint32_t>(rect[2]), static_cast<std::uint32_t>(rect[3])};
    ResizeFilter filter = ResizeFilter::Nearest;
    if (frame.size() == 11) {
        for (std::size_t i = 0; i < 2; ++i) {
            const auto value = frame.argument(8 + i);
            const double v = value.kind() == ValueKind::Number ? value.number() : std::nan("");
            if (!(std::trunc(v) == v) || !(v >= 1 && v <= kExtentLimit)) {
                throw NativeError(NativeErrorKind::RangeError, "Image bitmap resize extents are outside the limits");
            }
            resized[i] = static_cast<std::uint32_t>(v);
        }
        // A filter that is not a number, or is an unknown code, means nearest.
        const double code = frame.argument(10).kind() == ValueKind::Number ? frame.argument(10).number() : 0;
        filter = code == 3 ? ResizeFilter::Trilinear
                 : code == 2 ? ResizeFilter::Cubic
                 : code == 1 ? ResizeFilter::Bilinear
                             : ResizeFilter::Nearest;
    }
    const bool flipY = frame.argument(5).kind() == ValueKind::Boolean && frame.argument(5).boolean();
    const bool premultiply = frame.argument(6).kind() == ValueKind::Boolean && frame.argument(6).boolean();
    Realm& realm = *frame.realm();
    const auto control = requireOpen(weak);
    std::shared_ptr<const image_loader::DecodedImage> source;
    {
        // The lock is needed for the lookup alone. The shared pointer then keeps the immutable
        // pixels alive, so the long copying work runs without blocking others.
        std::lock_guard lock(control->mutex);
        source = imageBitmapPixels(realm, *control, frame.argument(0).root());
    }
    // The loops below read four bytes per texel, so other formats cannot be handled here.
    if (!source || source->format != image_loader::DecodedPixelFormat::Rgba8Unorm) {
        return nullptr; // nothing to copy: the script rejects
    }
    // Bitmaps past a gibibyte of texels are refused rather than allocated.
    constexpr std::uint64_t kTexelBytesLimit = std::uint64_t{1} << 30;
    // Crop and result are both allocated, so both are measured. 16384 x 16384 comes to exactly the
    // limit and passes.
    if (std::uint64_t{static_cast<std::uint32_t>(rect[2])} * static_cast<std::uint32_t>(rect[3]) * 4 > kTexelBytesLimit ||
        std::uint64_t{resized[0]} * resized[1] * 4 > kTexelBytesLimit) {
        return nullptr; // the script rejects
    }
    // Signed 64-bit positions, so that a negative start plus an offset compares correctly with the
    // source's bounds.
    const auto sx = static_cast<std::int64_t>(rect[0]);
    const auto sy = static_cast<std::int64_t>(rect[1]);
    const auto width = static_cast<std::uint32_t>(rect[2]);
    const auto height = static_cast<std::uint32_t>(rect[3]);
    // The crop, flipped, in straight alpha.
    std::vector<std::uint8_t> cropped(std::size_t{width} * height * 4, 0);
    const auto* in = reinterpret_cast<const std::uint8_t*>(source->pixels.data());
    for (std::uint32_t y = 0; y < height; ++y) {
        // With a height of 4 and a flip, output row 0 reads source row sy + 3. The subtraction
        // cannot wrap, because y stays below the height.
        const std::int64_t from = sy + (flipY ? height - 1 - y : y);
        // Skipped rows and columns keep the zeros the buffer was filled with, which is transparent
        // black.
        if (from < 0 || from >= std::int64_t{source->height}) continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int64_t column = sx + x;
            if (column < 0 || column >= std::int64_t{source->width}) continue;
            const std::uint8_t* t = in + (static_cast<std::size_t>(from) * source->width + static_cast<std::size_t>(column)) * 4;
            std::uint8_t* o = cropped.data() + (std::size_t{y} * width + x) * 4;
            const unsigned a = t[3];
            // Premultiplied sources are divided back to straight colour, because the filters do
            // their own alpha weighting: 64 at alpha 128 gives 16384 / 128 = 128. The minimum
            // catches a colour larger than its alpha, which would overflow the byte.
            for (int c = 0; c < 3; ++c) {
                o[c] = !source->premultipliedAlpha ? t[c]
                       : a == 0                    ? 0
                                                   : static_cast<std::uint8_t>(std::min(255u, (t[c] * 255 + a / 2) / a));
            }
            o[3] = t[3];
        }
    }
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = resized[0];
    image->height = resized[1];
    // An unchanged size skips the filter, so texels pass through exactly; the cubic would soften
    // them.
    if (resized[0] == width && resized[1] == height) {
        image->pixels.resize(cropped.size());
        std::memcpy(image->pixels.data(), cropped.data(), cropped.size());
    } else {
        image->pixels.assign(std::size_t{resized[0]} * resized[1] * 4, std::byte{0});
        resizeTexels(cropped.data(), width, height, reinterpret_cast<std::uint8_t*>(image->pixels.data()), resized[0],
                     resized[1], filter);
    }
    // Done after scaling, so the rounding applies to the final texels. They are stored straight
    // again and the image is not marked premultiplied.
    if (premultiply) {
        auto* out = reinterpret_cast<std::uint8_t*>(image->pixels.data());
        for (std::size_t i = 0; i < image->pixels.size(); i += 4) premultipliedRoundTrip(out + i);
    }
    // The realm may have closed during the pixel work; `makeBitmap` notices that and throws.
    return imageBitmapOf(realm, *control, std::move(image), frame.argument(7).root());
}

NativeValue imageBitmapClose(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1 || !isObject(frame, 0)) {
        throw NativeError(NativeErrorKind::TypeError, "ImageBitmap close requires a bitmap");
    }
    Realm& realm = *frame.realm();
    // Closing after the realm has gone is a quiet no-op, so `requireOpen`, which throws, is not
    // used here.
    const auto control = weak.lock();
    if (!control) {
        return {};
    }
    {
        std::lock_guard lock(control->mutex);
        if (!control->open) {
            return {};
        }
    }
    const auto id = bitmapId(realm, frame.argument(0).root());
    if (!id) {
        throw NativeError(NativeErrorKind::TypeError, "ImageBitmap close requires a bitmap");
    }
    {
        std::lock_guard lock(control->mutex);
        // Does nothing when the record is already gone, so a second close is harmless. For a
        // bitmap still decoding, this removes the record that delivery will look for.
        dropBitmap(*control, *id);
    }
    // The token stays readable, so a closed bitmap is still told apart from a foreign object.
    realm.retireNativeObject(frame.argument(0).root());
    return {};
}

} // namespace

// Finishes what `imageBitmapDecode` started. The record is filled or erased under the lock; the
// diagnostic and the promise follow once it is released, so the sink and the realm are not called
// with the mutex held. Here the parameter `bitmapId` hides the function of that name.
void deliverBitmapResult(Realm& realm, const std::weak_ptr<RealmControl>& weak, std::uint64_t bitmapId,
                         const js_runtime::PromiseResolver& resolver, ImageDecodeQueue::Result& result,
                         const BitmapDiagnostics& diagnostics) {
    const auto control = weak.lock();
    if (!control) {
        return;
    }
    std::shared_ptr<const image_loader::DecodedImage> stored;
    {
        std::lock_guard lock(control->mutex);
        if (!control->open) {
            return; // the promise stays pending with the realm's DOM state
        }
        // The script may have closed the bitmap, or its wrapper been collected, while the bytes
        // were decoding; the decoded pixels are then not stored.
        const auto found = control->images.sources.find(bitmapId);
        if (found != control->images.sources.end() && found->second.kind == 1) {
            // Float and empty images are no bitmap the canvases and uploads can take.
            const bool usable = result.image && result.image->format == image_loader::DecodedPixelFormat::Rgba8Unorm &&
                                result.image->width != 0 && result.image->height != 0;
            if (usable) {
                DecodedImageSourceRecord& record = found->second;
                // Reset first, so the record holds an empty charge when there is no memory ledger.
                record.charge = {};
                if (control->memoryLedger) {
                    record.charge = control->memoryLedger->charge(canvas_cmd::MemoryCategory::CpuPixels,
                                                                  result.image->pixels.size());
                }
                record.image = result.image;
                // Kept apart from the record, which may be erased as soon as the lock ends; it
                // also marks success below.
                stored = result.image;
            } else {
                // An error from the decoder is kept as it is. This one covers a decode that
                // reported none but gave an unusable image.
                if (!result.error) {
                    result.error = ImageSourceError{"The source image could not be decoded.", "", "image-bitmap-decode", false};
                }
                // From here on the wrapper behaves like a closed bitmap: `imageBitmapLookup` still
                // recognises it but finds no pixels.
                control->images.sources.erase(found);
            }
        }
    }
    if (result.error && diagnostics.sink) {
        // A sink that throws must not stop the promise from being settled, so its exception ends
        // here.
        try {
            js_runtime::Diagnostic diagnostic;
            diagnostic.realmId = diagnostics.realmId;
            diagnostic.realmName = diagnostics.realmName;
            diagnostic.phase = js_runtime::DiagnosticPhase::NativeCompletion;
            diagnostic.message = result.error->message;
            diagnostic.cause = result.error->code;
            diagnostic.moduleName = "dom-core";
            diagnostic.severity = result.error->isError ? js_runtime::DiagnosticSeverity::Error
                                                        : js_runtime::DiagnosticSeverity::Warning;
            diagnostic.disposition = js_runtime::DiagnosticDisposition::Continue;
            diagnostics.sink(diagnostic);
        } catch (...) {
        }
    }
    if (stored) {
        // The promise resolves to [width, height]; the script already holds the wrapper.
        ValueHandle size = realm.createArray(2);
        realm.setArrayElement(size, 0, static_cast<double>(stored->width));
        realm.setArrayElement(size, 1, static_cast<double>(stored->height));
        (void)resolver.resolveOnOwner(realm, NativeValue(size));
        return;
    }
    // With nothing stored and no error, the record was gone before delivery, which is what the
    // fallback text says.
    const std::string message =
        result.error ? result.error->message : "The ImageBitmap was closed before its source finished decoding";
    (void)resolver.rejectOnOwner(realm, NativeValue(realm.createError(NativeErrorKind::InvalidStateError, message)));
}

// An empty optional means the name is not handled here, so a caller can tell it from a native that
// ran and returned an empty value, as `imageBitmapClose` does.
std::optional<NativeValue> imageBitmapNative(std::string_view member, const std::weak_ptr<RealmControl>& weak,
                                             const CallFrame& frame) {
    if (member == "imageBitmapSnapshot") return imageBitmapSnapshot(weak, frame);
    if (member == "imageBitmapDecode") return imageBitmapDecode(weak, frame);
    if (member == "imageBitmapClose") return imageBitmapClose(weak, frame);
    if (member == "imageBitmapTransform") return imageBitmapTransform(weak, frame);
    return std::nullopt;
}

} // namespace tovarin::dom_core::detail
