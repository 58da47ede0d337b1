#pragma once

// Decoding the DOM script's display-list wire (version 9: one flat array of doubles plus a string
// table) into a DisplayList. Every invalid value throws; a failed decode leaves the list as it was.

#include "tovarin/dom_core/DisplayList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovarin::dom_core {

inline constexpr std::size_t kDisplayListHeaderValues = 15;
inline constexpr std::size_t kDisplayItemValues = 84;
inline constexpr std::size_t kClipNodeValues = 15;
inline constexpr std::size_t kTransformNodeValues = 8;
inline constexpr std::size_t kEffectNodeValues = 10;
inline constexpr std::size_t kFilterOperationValues = 28;
inline constexpr double kDisplayListWireVersion = 9.0;
inline constexpr std::size_t kDisplayListTableLimit = 4096;
inline constexpr std::size_t kDisplayListStringLimit = 32768;
inline constexpr std::size_t kDisplayListStringByteLimit = 67108864;

// Records decoded on the calling thread since it started; unchanged records skipped add nothing.
struct DisplayListDecodeWork {
    std::uint64_t items = 0;
    std::uint64_t transformNodes = 0;
    std::uint64_t clipNodes = 0;
    std::uint64_t effectNodes = 0;
};

DisplayListDecodeWork displayListDecodeWork();

void decodeDisplayList(std::span<const double> wire, std::span<const std::string> strings,
                       std::uint64_t stringRevision, const DisplayListSources& sources, DisplayList& list);
DisplayList decodeDisplayList(std::span<const double> wire, std::span<const std::string> strings,
                              std::uint64_t stringRevision, const DisplayListSources& sources);
// Decodes only changed records when counts and string revision match the previous wire, else
// everything. Returns the wire's required length (what the caller keeps as the next previous wire).
std::size_t decodeDisplayListIncrementally(std::span<const double> wire, std::span<const double> previousWire,
                                           std::span<const std::string> strings, std::uint64_t stringRevision,
                                           const DisplayListSources& sources, DisplayList& list);
// As above, but a changed shape throws.
void decodeDisplayListChanges(std::span<const double> wire, std::span<const double> previousWire,
                              std::span<const std::string> strings, std::uint64_t stringRevision,
                              const DisplayListSources& sources, DisplayList& list);
void decodeParagraphPaint(DisplayItem& item, std::string_view payload);

// Width × height × bytes per texel; empty when it does not fit in 64 bits.
std::optional<std::uint64_t> decodedImageByteSize(const image_loader::DecodedImage& image);

using DecodedImageMap = std::unordered_map<std::uint64_t, std::shared_ptr<const image_loader::DecodedImage>>;

class MappedDisplayListSources final : public DisplayListSources {
public:
    MappedDisplayListSources(const DecodedImageMap& images, const DecodedImageMap& canvases,
                             const DecodedImageMap& backgrounds)
        : images_(images), canvases_(canvases), backgrounds_(backgrounds) {}
    std::shared_ptr<const image_loader::DecodedImage> image(std::uint64_t identity) const override;
    std::shared_ptr<const image_loader::DecodedImage> canvas(std::uint64_t identity) const override;
    std::shared_ptr<const image_loader::DecodedImage> background(std::uint64_t identity) const override;

private:
    const DecodedImageMap& images_;
    const DecodedImageMap& canvases_;
    const DecodedImageMap& backgrounds_;
};

namespace background {

struct LayerGeometry {
    double areaX = 0.0, areaY = 0.0, areaWidth = 0.0, areaHeight = 0.0;
    double boundsX = 0.0, boundsY = 0.0, boundsWidth = 0.0, boundsHeight = 0.0;
    double xFraction = 0.0, xPixels = 0.0, yFraction = 0.0, yPixels = 0.0;
    double sizeWidth = -1.0, sizeHeight = -1.0; // negative: auto
    std::uint8_t mode = 0;                      // 0 explicit, 1 cover, 2 contain
    bool repeatX = false;
    bool repeatY = false;
};

struct ResolvedLayer {
    bool visible = false;
    double originU = 0.0, originV = 0.0;
    double extentU = 1.0, extentV = 1.0;
    double tileWidth = 0.0, tileHeight = 0.0;
};

// Never fails: an unusable input is the invisible result.
ResolvedLayer resolveLayer(const LayerGeometry& geometry, double imageWidth, double imageHeight);

} // namespace background

} // namespace tovarin::dom_core
