#pragma once

// What a realm's DOM asks of the host's text machinery: the values exchanged with the text
// providers the host installs into a realm's DOM state (run measuring, normal line heights,
// paragraph layout, run raster, web fonts) and the provider signatures.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ParagraphJson.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_core {

// One run's metrics in CSS pixels, in the order the script's text measure buffer holds them.
struct TextMetrics {
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double lineHeight = 0.0;
    double emAscent = 0.0;
    double emDescent = 0.0;

    friend bool operator==(const TextMetrics&, const TextMetrics&) = default;
};

// A rasterised run. alphaMask is empty or width × height bytes; colorImage is empty or
// 4 × width × height bytes (alpha last). originX/originY: raster pixels from the left edge to
// the pen origin and from the top edge to the baseline.
struct TextRaster {
    std::vector<std::uint8_t> alphaMask;
    std::vector<std::uint8_t> colorImage;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double originX = 0.0;
    double originY = 0.0;
    TextMetrics metrics;
};

using TextMeasureProvider = std::function<TextMetrics(std::string_view text, const TextRunStyle& style)>;
using NormalLineHeightProvider = std::function<double(const TextRunStyle& style)>;
using ParagraphLayoutProvider = std::function<ParagraphLayout(const ParagraphRequest& request)>;
using TextRasterProvider =
    std::function<TextRaster(std::string_view text, const TextRunStyle& style, std::uint32_t variant)>;
// operation, text (a face id or JSON), borrowed bytes; answers "1"/"0", a decimal number or JSON.
using WebFontProvider =
    std::function<std::string(std::uint32_t operation, std::string_view json, std::span<const std::byte> bytes)>;
using TextMeasureGenerationSource = std::function<std::uint64_t()>;

// The web-font operations the script sends (shared with the UI library's ui_web_font_update).
inline constexpr std::uint32_t kWebFontDemandGeneration = 7;
inline constexpr std::uint32_t kWebFontDemandCell = 8;
// Font files handed to a provider in one call are at most this large.
inline constexpr std::size_t kWebFontBytesLimit = 32u * 1024 * 1024;

} // namespace tovarin::dom_core
