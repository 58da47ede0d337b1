/*
 * Publishes a canvas raster as pixels that can be read while the canvas goes on drawing. Each call
 * to publish records a damage step, then returns the copy the caller already took, a free buffer
 * brought up to date, or a private copy when every buffer is lent. canvasPublicationCopyFor joins
 * the recorded steps into the rectangle a buffer is missing, and copyTexelRect moves it. The
 * atomic lent flag ties pool and readers together: publish sets it, and dropping the last handle
 * clears it.
 */
#include "LayoutBridge/CanvasPublicationPool.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cstring>

namespace tovarin::dom_core::detail {

// Walks the steps from newest to oldest, joining their rectangles until it arrives at `held`. With
// steps 5 to 6 at (0,0,10,10) and 6 to 7 at (20,5,4,4) on a 100x50 raster, a buffer holding 5
// needs (0,0,24,10) to reach 7. The bytes field is left at 0 for the caller to fill.
CanvasPublicationCopy canvasPublicationCopyFor(const std::deque<CanvasDamageStep>& steps, std::uint64_t held,
                                               std::uint64_t current, std::uint32_t width, std::uint32_t height) {
    CanvasPublicationCopy whole;
    whole.width = width;
    whole.height = height;
    if (held == current) {
        return CanvasPublicationCopy{false, 0, 0, 0, 0, 0};
    }
    std::uint64_t reached = current;
    std::uint32_t left = width, top = height, right = 0, bottom = 0;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // The steps must join end to end and run forward. A gap, an uncounted change or a step
        // that does not advance hides what changed, so only a whole copy is sure to be right.
        if (step->to != reached || !step->known || step->from >= step->to) {
            return whole;
        }
        if (step->width != 0 && step->height != 0) {
            left = std::min(left, step->x);
            top = std::min(top, step->y);
            right = std::max(right, std::min(width, step->x + step->width));
            bottom = std::max(bottom, std::min(height, step->y + step->height));
        }
        reached = step->from;
        if (reached == held) {
            // Left and top start at the far edges and right and bottom at 0, so steps that were
            // all empty end here with nothing to copy.
            if (right <= left || bottom <= top) {
                return CanvasPublicationCopy{false, 0, 0, 0, 0, 0};
            }
            return CanvasPublicationCopy{false, left, top, right - left, bottom - top, 0};
        }
        // `held` lies inside this step rather than at its start, so the walk can no longer land on
        // it.
        if (reached < held) {
            return whole;
        }
    }
    return whole;
}

std::uint64_t copyTexelRect(image_loader::DecodedImage& target, const image_loader::DecodedImage& source,
                            std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    const std::size_t texel = source.bytesPerTexel();
    // The source's stride also addresses the target, so a target of another width or format would
    // be written at the wrong offsets. The rectangle must lie inside the raster; nothing here
    // clips it.
    const std::size_t stride = std::size_t{source.width} * texel;
    const std::size_t span = std::size_t{width} * texel;
    if (span == 0) {
        return 0;
    }
    for (std::uint32_t row = y; row < y + height; ++row) {
        const std::size_t offset = row * stride + std::size_t{x} * texel;
        std::memcpy(target.pixels.data() + offset, source.pixels.data() + offset, span);
    }
    return std::uint64_t{span} * height;
}

namespace {

bool sameShape(const image_loader::DecodedImage& a, const image_loader::DecodedImage& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format && a.pixels.size() == b.pixels.size();
}

} // namespace

void CanvasPublicationPool::reset(const std::shared_ptr<const image_loader::DecodedImage>& raster) {
    source_ = raster;
    last_.reset();
    steps_.clear();
    // Lent buffers stay alive in their handles; the pool forgets them.
    buffers_.clear();
}

std::size_t CanvasPublicationPool::lentBuffers() const {
    // Only pool buffers are counted; private copies and a caller's `taken` pixels have no flag
    // here.
    return static_cast<std::size_t>(std::count_if(buffers_.begin(), buffers_.end(), [](const Buffer& buffer) {
        return buffer.lent->load(std::memory_order_acquire);
    }));
}

std::shared_ptr<const image_loader::DecodedImage>
CanvasPublicationPool::publish(const std::shared_ptr<const image_loader::DecodedImage>& raster,
                               const CanvasDamageStep& step, CanvasPublicationCopy* copy,
                               const std::shared_ptr<const image_loader::DecodedImage>& taken) {
    const image_loader::DecodedImage& image = *raster;
    // The raster is recognised by object identity. Steps and revisions of another raster say
    // nothing about this one, so a new or expired source starts the pool afresh.
    if (source_.lock() != raster) {
        reset(raster);
    }
    // The step is kept even when nothing is copied: the buffers catch up over every revision.
    steps_.push_back(step);
    // A buffer kBuffers publications behind is the oldest one recycled; older steps serve nobody.
    while (steps_.size() > kBuffers + 1) {
        steps_.pop_front();
    }
    // The buffers are left at their older revisions here; the step just stored lets them catch up
    // at a later publication.
    if (taken && taken.get() != raster.get() && sameShape(*taken, image) &&
        taken->revision == image.revision) {
        last_ = taken;
        lastRevision_ = image.revision;
        if (copy != nullptr) {
            *copy = CanvasPublicationCopy{false, 0, 0, 0, 0, 0};
        }
        return taken;
    }
    // Buffers of another size or format can never catch up; lent ones live on in their handles.
    std::erase_if(buffers_, [&](const Buffer& buffer) { return !sameShape(*buffer.image, image); });

    // The free buffer that needs the fewest texels, else a new one while the pool has room.
    Buffer* chosen = nullptr;
    CanvasPublicationCopy plan;
    for (Buffer& buffer : buffers_) {
        // Acquire: the reader that released the buffer is done with its pixels.
        if (buffer.lent->load(std::memory_order_acquire)) {
            continue;
        }
        // A buffer that holds no revision cannot be patched, whatever its pixels are.
        const CanvasPublicationCopy candidate =
            buffer.holds ? canvasPublicationCopyFor(steps_, buffer.revision, image.revision, image.width, image.height)
                         : CanvasPublicationCopy{true, 0, 0, image.width, image.height, 0};
        // The first free buffer is taken whatever `plan` says, since its default has zero area.
        // Later ones must need strictly fewer texels, and a buffer already at this revision needs
        // none.
        if (chosen == nullptr ||
            std::uint64_t{candidate.width} * candidate.height < std::uint64_t{plan.width} * plan.height) {
            chosen = &buffer;
            plan = candidate;
        }
    }
    if (chosen == nullptr) {
        if (buffers_.size() < kBuffers) {
            // Growing the vector may move its elements, so the pointer is taken only afterwards.
            buffers_.emplace_back();
            chosen = &buffers_.back();
            chosen->image = std::make_shared<image_loader::DecodedImage>();
        } else {
            // Every buffer is still being read: this publication gets pixels of its own.
            chosen = nullptr;
        }
        plan = CanvasPublicationCopy{true, 0, 0, image.width, image.height, 0};
    }

    if (chosen == nullptr) {
        plan.bytes = image.pixels.size();
        if (copy != nullptr) {
            *copy = plan;
        }
        // This copy never joins the pool, so it has no lent flag and is simply freed with its last
        // reference.
        auto own = std::make_shared<const image_loader::DecodedImage>(image);
        last_ = own;
        lastRevision_ = image.revision;
        return own;
    }

    image_loader::DecodedImage& target = *chosen->image;
    // Until the copy is done the buffer holds no revision.
    chosen->holds = false;
    if (plan.whole) {
        // Assigning the whole image also gives a new buffer its size and format.
        target = image;
        plan.bytes = image.pixels.size();
    } else {
        plan.bytes = copyTexelRect(target, image, plan.x, plan.y, plan.width, plan.height);
        // copyTexelRect moves pixels only, so the fields that may differ between revisions are
        // carried over by hand. Size and format already match, as other buffers were erased above.
        target.premultipliedAlpha = image.premultipliedAlpha;
        target.srgb = image.srgb;
        target.opaque = image.opaque;
        target.revision = image.revision;
    }
    chosen->revision = image.revision;
    chosen->holds = true;
    if (copy != nullptr) {
        *copy = plan;
    }

    // Relaxed is enough: the handle that can clear the flag does not exist yet, and no pixels are
    // published through this store.
    chosen->lent->store(true, std::memory_order_relaxed);
    // The handle keeps the pixels alive even when the pool has let the buffer go.
    std::shared_ptr<const image_loader::DecodedImage> handle(
        chosen->image.get(),
        [pixels = chosen->image, lent = chosen->lent](const image_loader::DecodedImage*) mutable {
            // The reader's hold on the pixels goes first and the flag second. The release store
            // pairs with the acquire load in publish, so the reader's last reads come before the
            // pool's next write.
            pixels.reset();
            lent->store(false, std::memory_order_release);
        });
    // Kept weakly: a strong reference here would keep the buffer lent for good.
    last_ = handle;
    lastRevision_ = image.revision;
    return handle;
}

std::shared_ptr<const image_loader::DecodedImage>
CanvasPublicationPool::current(const std::shared_ptr<const image_loader::DecodedImage>& raster) const {
    // A raster that has been drawn into since has a newer revision, so its earlier copy is not
    // offered.
    if (!raster || source_.lock() != raster || lastRevision_ != raster->revision) {
        return nullptr;
    }
    // Empty once every reader has let go. While it locks, the handle keeps its buffer lent, so the
    // pixels cannot be overwritten under the caller.
    std::shared_ptr<const image_loader::DecodedImage> last = last_.lock();
    if (!last || !sameShape(*last, *raster) || last->revision != raster->revision) {
        return nullptr;
    }
    return last;
}

} // namespace tovarin::dom_core::detail
