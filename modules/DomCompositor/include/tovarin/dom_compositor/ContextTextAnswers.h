#pragma once

// The compositor's answers to the DOM core's text questions over one UI text context, for realms
// that run without a compositor (tests, benchmarks, tools): the road the compositor's own providers
// take (its text rasterizer), so no second translation of the requests can drift from it. Failures
// throw as the compositor's do. Owner thread of the context.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/ParagraphRequest.h"
#include "tovarin/dom_core/TextRaster.h"

#include <string_view>

struct UiTextContext;

namespace tovarin::dom_compositor {

[[nodiscard]] dom_core::TextMetrics measureTextIn(UiTextContext* context, std::string_view text,
                                                  const dom_core::TextRunStyle& style);
[[nodiscard]] double normalLineHeightIn(UiTextContext* context, const dom_core::TextRunStyle& style);
[[nodiscard]] dom_core::ParagraphLayout layoutParagraphIn(UiTextContext* context,
                                                          const dom_core::ParagraphRequest& request);
[[nodiscard]] dom_core::CanvasTextRasterResult
rasterizeCanvasTextIn(UiTextContext* context, const dom_core::CanvasTextRasterRequest& request);
// One run's raster at one device pixel per layout pixel, its origin the pen position on the baseline.
[[nodiscard]] dom_core::TextRaster rasterizeTextRunIn(UiTextContext* context, std::string_view text,
                                                      const dom_core::TextRunStyle& style,
                                                      unsigned int colour);

} // namespace tovarin::dom_compositor
