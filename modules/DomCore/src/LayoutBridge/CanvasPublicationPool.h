#pragma once

// The buffers a CPU canvas publishes its raster in. Each publication needs pixels the canvas will
// not draw into while the compositor reads them; instead of a fresh copy of the whole raster every
// time, a canvas keeps a few buffers, each holding the raster of one earlier revision, and brings
// one the compositor no longer holds up to date by copying only the texels that changed since.
//
// A buffer is lent out behind a handle whose release (on whatever thread drops the last
// reference) marks it free again; a lent buffer is never written.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::dom_core::detail {

// The texels that changed from revision `from` to revision `to` of a raster; `known` false when
// any change between them was not counted (the whole raster may differ).
struct CanvasDamageStep {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool known = false;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// What one publication copied.
struct CanvasPublicationCopy {
    bool whole = true;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::uint64_t bytes = 0;
};

// Which texels a buffer holding `held` must take from the raster at `current`, over the steps
// between consecutive publications (oldest first): whole when the steps do not reach back to
// `held` or one of them is not known.
[[nodiscard]] CanvasPublicationCopy canvasPublicationCopyFor(const std::deque<CanvasDamageStep>& steps,
                                                             std::uint64_t held, std::uint64_t current,
                                                             std::uint32_t width, std::uint32_t height);

// Copies the texels of the rectangle (x, y, width, height) from `source` into `target`, two rasters
// of one size and format; returns the bytes copied.
std::uint64_t copyTexelRect(image_loader::DecodedImage& target, const image_loader::DecodedImage& source,
                            std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

class CanvasPublicationPool {
public:
    static constexpr std::size_t kBuffers = 3;

    // Pixels equal to `raster` that the caller may hand to readers on other threads. `step` is the
    // damage from the previous publication to this one. `copy`, when given, says what was copied.
    // `taken`, pixels of `raster` at its revision made elsewhere and never written again, is
    // published as it is: a revision already copied is not copied again (nothing is copied).
    [[nodiscard]] std::shared_ptr<const image_loader::DecodedImage>
    publish(const std::shared_ptr<const image_loader::DecodedImage>& raster, const CanvasDamageStep& step,
            CanvasPublicationCopy* copy = nullptr,
            const std::shared_ptr<const image_loader::DecodedImage>& taken = nullptr);

    // The pixels last published while still readable and still `raster`'s at its revision, else
    // empty: whoever needs a copy of that revision takes these instead of copying it again.
    [[nodiscard]] std::shared_ptr<const image_loader::DecodedImage>
    current(const std::shared_ptr<const image_loader::DecodedImage>& raster) const;

    // Buffers currently lent to readers.
    [[nodiscard]] std::size_t lentBuffers() const;
    [[nodiscard]] std::size_t buffers() const { return buffers_.size(); }

private:
    struct Buffer {
        std::shared_ptr<image_loader::DecodedImage> image;
        std::shared_ptr<std::atomic<bool>> lent = std::make_shared<std::atomic<bool>>(false);
        std::uint64_t revision = 0;
        bool holds = false;
    };

    void reset(const std::shared_ptr<const image_loader::DecodedImage>& raster);

    std::weak_ptr<const image_loader::DecodedImage> source_;
    // The last publication's pixels, and the revision they hold.
    std::weak_ptr<const image_loader::DecodedImage> last_;
    std::uint64_t lastRevision_ = 0;
    std::vector<Buffer> buffers_;
    std::deque<CanvasDamageStep> steps_;
};

} // namespace tovarin::dom_core::detail
