/*
 * Runs two replayers side by side and measures how far their pictures differ. State changes go to
 * both, while callers get only the primary's results. Comparison happens in `snapshot`, which
 * `finishExports` also uses to check exported canvases. `pendingExports_` links the two export
 * calls by remembering who asked for what.
 */
#include "tovarin/canvas_cmd/TeeReplayer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tovarin::canvas_cmd {

ParityDifference compareImages(const DecodedImage& primary, const DecodedImage& secondary) {
    ParityDifference difference;
    // Goes by the larger image, so texels that only one side has are compared with zeros and not
    // skipped.
    const std::size_t n = std::max(primary.pixels.size(), secondary.pixels.size()) / 4;
    const auto byteAt = [](const DecodedImage& image, std::size_t i) -> int {
        return i < image.pixels.size() ? std::to_integer<std::uint8_t>(image.pixels[i]) : 0;
    };
    std::uint64_t over = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int aP = byteAt(primary, 4 * i + 3);
        const int aS = byteAt(secondary, 4 * i + 3);
        int d = std::abs(aP - aS);
        for (std::size_t c = 0; c < 3; ++c) {
            // Colours are weighted by alpha with rounding before comparison: 200 at alpha 128
            // becomes 100, and at alpha 0 every colour becomes 0. Differences that can't be seen
            // therefore don't count.
            const int p = (byteAt(primary, 4 * i + c) * aP + 127) / 255;
            const int s = (byteAt(secondary, 4 * i + c) * aS + 127) / 255;
            d = std::max(d, std::abs(p - s));
        }
        difference.maxDifference = std::max<std::uint32_t>(difference.maxDifference, std::uint32_t(d));
        // A texel counts once its worst channel differs by 25 or more; exactly 24 is still
        // tolerated.
        over += d > 24 ? 1 : 0;
    }
    difference.pixels = n;
    difference.percentOver = n == 0 ? 0.0 : double(over) * 100.0 / double(n);
    return difference;
}

TeeReplayer::TeeReplayer(std::unique_ptr<Replayer> primary, std::unique_ptr<Replayer> secondary,
                         std::function<void(const ParityDifference&)> onDifference)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), onDifference_(std::move(onDifference)) {
    if (!primary_ || !secondary_) {
        throw std::invalid_argument("canvas2d: tee requires both replayers");
    }
}

ExportOutcome TeeReplayer::exportVersion(const ExportRequest& request) {
    const ExportOutcome outcome = primary_->exportVersion(request);
    // Only exports with status 1 are remembered, in call order, because `finishExports` pairs them
    // with its results by position.
    if (outcome.status == 1) {
        pendingExports_.emplace_back(request.client, request.canvas);
    }
    return outcome;
}

ImageResult<Replayer::ExportedSources> TeeReplayer::finishExports(bool succeeded) {
    ImageResult<ExportedSources> result = primary_->finishExports(succeeded);
    if (succeeded && result && onDifference_ && !result->empty()) {
        // The client comes from the pending entry and the canvas from the result, stopping at the
        // shorter list.
        for (std::size_t i = 0; i < pendingExports_.size() && i < result->size(); ++i) {
            // The snapshot is taken just for its comparison, so an exception there must not spoil
            // a finished export.
            try {
                (void)snapshot(pendingExports_[i].first, (*result)[i].first);
            } catch (const std::exception&) {
            }
        }
    }
    // Cleared on failure as well, or the next batch would be paired with stale entries.
    pendingExports_.clear();
    return result;
}

void TeeReplayer::apply(std::uint64_t client, const Op& op) {
    // The secondary goes first; if it throws, the primary never sees the op.
    secondary_->apply(client, op);
    primary_->apply(client, op);
}

std::shared_ptr<const DecodedImage> TeeReplayer::snapshot(std::uint64_t client, std::uint64_t canvas) {
    std::shared_ptr<const DecodedImage> p = primary_->snapshot(client, canvas);
    std::shared_ptr<const DecodedImage> s = secondary_->snapshot(client, canvas);
    // Needs a listener and both images; otherwise the primary's image is returned uncompared.
    if (onDifference_ && p && s) {
        ParityDifference difference = compareImages(*p, *s);
        // `compareImages` fills in only the measurements, so the canvas and the primary's extent
        // are added here.
        difference.canvas = canvas;
        difference.width = p->width;
        difference.height = p->height;
        onDifference_(difference);
    }
    return p;
}

void TeeReplayer::release(std::uint64_t client, std::uint64_t canvas) {
    primary_->release(client, canvas);
    secondary_->release(client, canvas);
}

void TeeReplayer::release(std::uint64_t client, std::span<const std::uint64_t> canvases) {
    primary_->release(client, canvases);
    secondary_->release(client, canvases);
}

void TeeReplayer::releaseClient(std::uint64_t client) {
    primary_->releaseClient(client);
    secondary_->releaseClient(client);
}

void TeeReplayer::seed(std::uint64_t client, std::uint64_t canvas, std::shared_ptr<const DecodedImage> image) {
    primary_->seed(client, canvas, image);
    secondary_->seed(client, canvas, std::move(image));
}

void TeeReplayer::flush() {
    primary_->flush();
    secondary_->flush();
}

void TeeReplayer::setCancellation(const std::atomic<bool>* flag) {
    // Both sides get the same flag, so setting it once reaches both.
    primary_->setCancellation(flag);
    secondary_->setCancellation(flag);
}

} // namespace tovarin::canvas_cmd
