#pragma once

// The compositor's text state: the font context and its rasterizer, the text key every text cache
// is indexed by, the measured-text and text-raster caches, the shaped-text generation with the
// invalidation it drives, and the text churn log. Owner thread of the compositor only; nothing here
// takes a lock.

#include "TextureIdentity.h"
#include "CompositorTextTextures.h"
#include "Text/TextKey.h"
#include "Text/TextRasterizer.h"
#include "Text/TextTextures.h"
#include "tovarin/dom_compositor/FontContext.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ParagraphsAhead.h"
#include "tovarin/dom_core/TextRaster.h"

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovarin::dom_compositor::detail {

// Counts raster and measure misses per key and reports the most frequent once per window.
class TextChurnLog {
public:
    static constexpr std::size_t kMaxKeys = 512;

    explicit TextChurnLog(bool enabled);
    void note(std::string_view kind, std::string_view text, double value);
    // The key of one event: kind, the value with one decimal and the text cut to 48 characters.
    static std::string keyOf(std::string_view kind, std::string_view text, double value);

    [[nodiscard]] std::size_t distinct() const noexcept { return counts_.size(); }
    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_; }
    [[nodiscard]] std::uint64_t misses() const noexcept;

private:
    bool enabled_;
    std::unordered_map<std::string, std::uint64_t> counts_;
    std::uint64_t dropped_ = 0;
    std::chrono::steady_clock::time_point windowStart_;
};

// The configuration's TOVARIN_TEXT_CHURN_LOG switch, read once per process.
bool textChurnLogEnabled();

struct MeasuredText {
    dom_core::TextMetrics metrics;
    std::uint64_t stamp = 0;
};

struct CanvasTextRaster {
    dom_core::TextRaster raster;
    std::uint64_t lastUse = 0;
    std::uint64_t bytes = 0;
};

class CompositorText {
public:
    static constexpr std::size_t kMeasuredEntries = 512;
    static constexpr std::uint64_t kMeasuredBytes = 1048576;
    static constexpr std::uint64_t kMeasuredEntryBytes = 65536;
    static constexpr std::size_t kRasterEntries = 128;
    static constexpr std::uint64_t kRasterBytes = 8388608;

    explicit CompositorText(std::optional<bool> systemFonts);

    // Frame start: the frame serial moves on and the generation is checked again.
    void beginFrame();
    [[nodiscard]] std::uint64_t frame() const noexcept { return frame_; }

    dom_core::TextMetrics measureText(std::string_view text, const dom_core::TextRunStyle& style);
    double normalLineHeight(const dom_core::TextRunStyle& style) const {
        return rasterizer_.normalLineHeight(style);
    }
    dom_core::ParagraphLayout layoutParagraph(const dom_core::ParagraphRequest& request) const {
        if (ahead_->holding()) {
            if (std::optional<dom_core::ParagraphLayout> shaped = ahead_->answer(request, contextGeneration())) {
                return std::move(*shaped);
            }
        }
        return rasterizer_.layoutParagraph(request);
    }
    // The paragraphs the solve is about to ask for, shaped ahead on threads with contexts of their
    // own configured as the font context is.
    void prepareParagraphs(std::shared_ptr<const dom_core::ParagraphBatch> batch) const;
    // The sizes of a paragraph of the last batch, where its answer shaped ahead serves the request.
    std::optional<dom_core::ParagraphAheadSizes> paragraphAheadSizes(const dom_core::ParagraphBatch& batch,
                                                                     std::size_t record, double width,
                                                                     int widthKind) const {
        return ahead_->sizes(batch, record, width, widthKind, contextGeneration(),
                             [this](const dom_core::ParagraphRequest& request) { return rasterizer_.layoutParagraph(request); });
    }
    dom_core::CanvasTextRasterResult
    rasterizeCanvasText(const dom_core::CanvasTextRasterRequest& request) const {
        return rasterizer_.rasterizeCanvas(request);
    }
    void clearCanvasTextCaches() const { rasterizer_.clearCanvasCaches(); }
    dom_core::TextRaster rasterizeText(std::string_view text, const dom_core::TextRunStyle& style,
                                       unsigned int color);

    std::uint64_t registerFontDirectory(const std::filesystem::path& directory);
    void setConsoleGenericFontFamilies();
    std::string webFontOperation(unsigned int kind, std::string_view text, std::span<const std::byte> bytes);

    [[nodiscard]] std::uint64_t registeredFontCount() const noexcept { return registeredFonts_; }
    std::uint64_t shapedTextGeneration();
    bool takeTextRelayoutRequest() noexcept { return std::exchange(relayoutRequest_, false); }

    // The shaped-text caches dropped after a font change; with `keepRecentTextures` the paragraph
    // textures drawn in the last frame stay drawable as held textures.
    void invalidateShapedText(bool keepRecentTextures);
    // Invalidates when the text context's generation moved since the last look.
    void checkGeneration();

    // Once per frame: idle transient textures and measurements, then the texture budget.
    void pruneTextureCaches();

    [[nodiscard]] const FontContext& fonts() const noexcept { return fonts_; }
    [[nodiscard]] const TextRasterizer& rasterizer() const noexcept { return rasterizer_; }
    [[nodiscard]] TextTextures& textures() noexcept { return textures_; }
    // Shared with the compositor's image textures.
    [[nodiscard]] TextureIdentities& identities() noexcept { return identities_; }
    TextChurnLog& churn() noexcept { return churn_; }

    // For tests and the benchmark.
    [[nodiscard]] std::size_t measuredEntries() const noexcept { return measured_.size(); }
    [[nodiscard]] std::uint64_t measuredBytes() const noexcept { return measuredBytes_; }
    [[nodiscard]] std::size_t rasterEntries() const noexcept { return rasters_.size(); }
    [[nodiscard]] std::uint64_t rasterBytes() const noexcept { return rasterBytes_; }
    [[nodiscard]] std::uint64_t measureMisses() const noexcept { return measureMisses_; }
    [[nodiscard]] std::uint64_t rasterMisses() const noexcept { return rasterMisses_; }
    void setFontCountForTesting(std::uint64_t count) noexcept { registeredFonts_ = count; }
    // Waits for the paragraphs being shaped ahead.
    void settleParagraphsForTesting() const { ahead_->settle(); }
    [[nodiscard]] std::size_t paragraphsServedForTesting() const { return ahead_->served(); }

private:
    friend class TextTextures;
    std::uint64_t contextGeneration() const;
    void dropShapedCaches();

    FontContext fonts_;
    TextRasterizer rasterizer_;
    std::unique_ptr<dom_core::ParagraphsAhead> ahead_ = std::make_unique<dom_core::ParagraphsAhead>();
    std::uint64_t registeredFonts_ = 0;
    std::uint64_t shapedGeneration_ = 0;
    std::uint64_t seenGeneration_ = 0;
    bool generationChecked_ = false;
    bool relayoutRequest_ = false;
    std::uint64_t frame_ = 0;

    TextMap<MeasuredText> measured_;
    std::uint64_t measuredBytes_ = 0;
    TextMap<CanvasTextRaster> rasters_;
    std::uint64_t rasterBytes_ = 0;
    std::uint64_t rasterUses_ = 0;
    std::uint64_t measureMisses_ = 0;
    std::uint64_t rasterMisses_ = 0;

    TextChurnLog churn_;
    TextureIdentities identities_;
    TextTextures textures_;
};

// The draw encoder's view of this text state's textures.
std::shared_ptr<CompositorTextTextures> makeCompositorTextTextures(CompositorText& text);

} // namespace tovarin::dom_compositor::detail
