#pragma once

// SVG text of the command stream: the text record decoder, the painter that resamples a run raster
// of the realm's text raster provider through the SVG transform (fill) or strokes the raster's traced
// half-coverage outline (stroke), and the realm's cache of run rasters.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/PathRaster.h"
#include "tovarin/dom_core/TextRaster.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::dom_core::detail {

using SvgTextRasterFunction = std::function<TextRaster(std::string_view, const TextRunStyle&, unsigned)>;

// A decoded text record: the run style, the text, the anchor after the anchor and baseline shifts.
struct SvgTextGeometry {
    TextRunStyle style;
    std::string text;
    double x = 0.0;
    double y = 0.0;
    std::uint32_t scalarCount = 0;
    double advance = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
};

// `index` points just past the opcode and is moved past the header and both scalar runs.
[[nodiscard]] SvgTextGeometry decodeSvgText(std::span<const double> commands, std::size_t& index);

// What a cached run's budget reservation must offer: giving back what the run did not use.
class SvgTextCharge {
public:
    virtual ~SvgTextCharge() = default;
    // The run's real size; throws "svg-scratch-budget" when it is more than reserved.
    virtual void settle(std::uint64_t actualBytes) = 0;
};

class SvgTextRasterCache {
public:
    using ChargeFunction = std::function<std::shared_ptr<SvgTextCharge>(std::uint64_t)>;

    struct Entry {
        std::string key; // the text
        std::string family;
        TextRunStyle style;
        std::shared_ptr<const TextRaster> raster;
        std::uint64_t cost = 0;
    };

    static constexpr std::size_t kMaxEntries = 256;

    SvgTextRasterCache() = default;
    explicit SvgTextRasterCache(ChargeFunction charge) : charge_(std::move(charge)) {}

    // The cached raster of (text, style), moved to the front; empty when none.
    std::shared_ptr<const TextRaster> find(std::string_view text, const TextRunStyle& style);
    // Calls the provider in opaque white; the raster shares one block with its charge.
    std::shared_ptr<const TextRaster> rasterize(const SvgTextRasterFunction& provider, std::string_view text,
                                                const TextRunStyle& style, std::uint64_t reservation);
    void retain(std::string_view text, const TextRunStyle& style, std::shared_ptr<const TextRaster> raster,
                std::uint64_t budget);
    void trim(std::uint64_t limit);
    void setGeneration(std::uint64_t providerGeneration, std::uint64_t measureGeneration);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::uint64_t totalCost() const { return total_; }

private:
    ChargeFunction charge_;
    std::list<Entry> entries_; // most recently used first
    std::uint64_t total_ = 0;
    std::uint64_t providerGeneration_ = 0;
    std::uint64_t measureGeneration_ = 0;
};

// Bilinear coverage of a run raster at a raster-space point (coverage plus colour alpha, capped at
// 255; 0 outside the raster).
[[nodiscard]] double sample(const TextRaster& raster, double x, double y);

// Draws the text into the target under the transform: filled with the colour or the gradient, or,
// with a stroke style, its traced outline stroked.
void paintSvgText(DecodedImage& target, const SvgTextGeometry& text, const PathTransform& transform,
                  const SvgTextRasterFunction& textRaster, PathRasterColor color, const PathGradient* gradient,
                  const PathStrokeStyle* stroke, std::uint64_t scratchBudget, SvgTextRasterCache* cache);

} // namespace tovarin::dom_core::detail
