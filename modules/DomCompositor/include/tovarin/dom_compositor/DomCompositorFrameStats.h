#pragma once

// Statistics of the DOM compositor's latest encoded frame, read by the performance overlay.

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace tovarin::dom_compositor {

struct DomCompositorFrameStats {
    float prepareMs = 0.0f;    // display-list build up to the end of effect planning
    float textRasterMs = 0.0f; // text rasterisation during the frame
    float uploadMs = 0.0f;     // table and text-texture uploads
    float passRecordMs = 0.0f; // pass recording up to the timestamp resolve
    float totalMs = 0.0f;      // the whole encode
    float gpuMs = 0.0f;        // last GPU pass time from the pass timer
    bool gpuMsValid = false;   // gpuMs holds a reading
    std::uint32_t displayItems = 0;
    std::uint32_t drawsPrepared = 0;
    std::uint32_t guestDraws = 0;
    std::uint32_t plainDraws = 0; // draws that took the plain shape or texture entry
    std::uint32_t commonDraws = 0;  // draws that took the pipelines of the common paints
    std::uint32_t clipWalksLeftOut = 0; // common draws under clip nodes that cut nothing they paint
    bool backgroundCleared = false; // the page's background was the pass's clear colour, not a draw
    std::uint32_t gpuCanvasItems = 0;
    std::uint32_t cpuCanvasItems = 0;
    // WebGL and WebGPU canvas items drawn from their canvas layers; layers uploaded from pixels.
    std::uint32_t canvasLayerItems = 0;
    std::uint32_t canvasLayerUploads = 0;
    // CPU canvas rasters written into their textures: whole, or only the rectangle a publication
    // said changed; and the bytes those writes copied.
    std::uint32_t canvasRasterUploads = 0;
    std::uint32_t canvasRasterPartialUploads = 0;
    std::uint64_t canvasRasterUploadBytes = 0;
    // Canvas versions of the shared-image broker: textures imported this frame, reads whose import
    // was reused (shared in the frame, from the import cache or with a carried read), bindings
    // served without opening a read, reads opened and ended, versions without pixels yet, canvas
    // items left out for want of a read or of its texture, why the frame set could not be used
    // (empty when it could), whether the frame went without canvas versions, the frame's distinct imports and the import cache's entries.
    std::uint32_t canvasImports = 0;
    std::uint32_t canvasTextureReuses = 0;
    std::uint32_t canvasReadsCarried = 0;
    std::uint32_t canvasReadsOpened = 0;
    std::uint32_t canvasReadsEnded = 0;
    std::uint32_t canvasReadsEmpty = 0;
    std::uint32_t canvasSkippedNoAccess = 0;
    std::uint32_t canvasSkippedNoResource = 0;
    std::string_view canvasFallback;
    bool canvasSetDropped = false; // neither the list's set nor the last submitted one could be used
    std::uint32_t canvasFrameTextures = 0;
    std::uint32_t canvasImportCacheEntries = 0;
    std::uint32_t textItems = 0;
    // Text rasterisations (text texture misses) this frame, and after the frame the entries and
    // bytes of the text textures (held ones included), the measured-text and image texture entries.
    std::uint32_t textRasters = 0;
    std::uint32_t textTextureEntries = 0;
    std::uint64_t textTextureBytes = 0;
    std::uint32_t measuredTextEntries = 0;
    std::uint32_t imageTextureEntries = 0;
    // Items left out of the frame instead of failing it: broken node references or values outside
    // the float range, and list items past the paint item budget.
    std::uint32_t invalidItemsSkipped = 0;
    std::uint32_t itemsDroppedOverBudget = 0;
    std::string_view lastInvalidItem; // the first skipped item's reason this frame (fixed texts)
    // Items of an effect group met after the group was already composited: painted on their own.
    std::uint32_t effectOrderDirectDraws = 0;
    std::uint32_t effectGroupSurfaces = 0;
    std::uint32_t effectGroupFallbacks = 0;
    std::string_view lastEffectFallback;
    std::uint64_t effectSurfaceBytes = 0;
    std::uint32_t filterGroups = 0;
    std::uint32_t blurPasses = 0;
    // Large blurs run on reduced copies: twice the texels of each reduced blur's smallest surface,
    // and the largest reduction of the frame (1 when none).
    std::uint64_t reducedBlurWork = 0;
    std::uint32_t largestReductionFactor = 1;
    std::uint32_t offscreenPasses = 0;
    std::uint32_t backdropDraws = 0;
    // Effect groups composited from an earlier frame's output, and those rendered again.
    std::uint32_t retainedEffectHits = 0;
    std::uint32_t retainedEffectMisses = 0;
    std::string_view lastRetainedEffectMiss;
    std::uint64_t retainedEffectBytes = 0;
    // The rectangle of the target drawn this frame (x, y, width, height in device pixels): the whole
    // target, or with damage tracking only what changed (empty when nothing did).
    std::array<std::uint32_t, 4> damage{};
    bool damageTracked = false; // only the changed rectangle was drawn again (in place or in the kept frame)
    bool canvasBlitted = false; // the changed rectangle was a scaled canvas drawn by the CPU blit
    bool shellKept = false;     // the player's controls over it kept the last frame's pixels
};

static_assert(std::is_trivially_copyable_v<DomCompositorFrameStats>);

} // namespace tovarin::dom_compositor
