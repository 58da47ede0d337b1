#include "Text/CompositorText.h"

#include "os/Switches.h"
#include "tovarin/config/Config.h"
#include "ui_web/ui_web.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <vector>

namespace tovarin::dom_compositor::detail {
namespace {

std::uint64_t combine(std::uint64_t seed, std::uint64_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::uint64_t bitsOf(double value) {
    return value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value);
}

std::uint64_t bytesHash(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

bool sameStyle(const dom_core::TextRunStyle& a, const dom_core::TextRunStyle& b) {
    return a.fontSize == b.fontSize && a.opticalSize == b.opticalSize && a.fontWeight == b.fontWeight &&
           a.lineHeight == b.lineHeight && a.letterSpacing == b.letterSpacing &&
           a.fontStretch == b.fontStretch && a.fontStyle == b.fontStyle && a.obliqueAngle == b.obliqueAngle &&
           a.align == b.align && a.fontFamily == b.fontFamily && a.lineHeightNormal == b.lineHeightNormal;
}

const dom_core::TextRunStyle& styleOf(const TextLookup& lookup) {
    static const dom_core::TextRunStyle kDefault;
    return lookup.style != nullptr ? *lookup.style : kDefault;
}

TextLookup plainLookup(std::string_view text, const dom_core::TextRunStyle& style) {
    return TextLookup{text, &style, {}, 0.0, std::nullopt, false, 0.0};
}

} // namespace

TextLookup lookupOf(const TextKey& key) noexcept {
    return TextLookup{key.text,  &key.style, key.paragraphSource, key.scale,
                      key.color, key.shadow, key.strokeWidth};
}

TextKey keyOf(const TextLookup& lookup) {
    return TextKey{std::string(lookup.text),
                   styleOf(lookup),
                   std::string(lookup.paragraphSource),
                   lookup.scale,
                   lookup.color,
                   lookup.shadow,
                   lookup.strokeWidth};
}

std::size_t TextKeyHash::operator()(const TextLookup& lookup) const noexcept {
    const dom_core::TextRunStyle& style = styleOf(lookup);
    std::uint64_t seed = bytesHash(lookup.text);
    seed = combine(seed, bytesHash(lookup.paragraphSource));
    seed = combine(seed, bitsOf(lookup.scale));
    seed = combine(seed, bitsOf(style.fontSize));
    seed = combine(seed, bitsOf(style.opticalSize));
    seed = combine(seed, bitsOf(style.fontWeight));
    seed = combine(seed, bitsOf(style.lineHeight));
    seed = combine(seed, style.lineHeightNormal ? 1 : 0);
    seed = combine(seed, bitsOf(style.letterSpacing));
    seed = combine(seed, style.align);
    seed = combine(seed, bytesHash(style.fontFamily));
    seed = combine(seed, bitsOf(style.fontStretch));
    seed = combine(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(style.fontStyle)));
    seed = combine(seed, bitsOf(style.obliqueAngle));
    seed = combine(seed, lookup.color.has_value() ? 1 : 0);
    if (lookup.color) {
        seed = combine(seed, *lookup.color);
    }
    seed = combine(seed, lookup.shadow ? 1 : 0);
    seed = combine(seed, bitsOf(lookup.strokeWidth));
    return static_cast<std::size_t>(seed);
}

bool TextKeyEqual::operator()(const TextLookup& a, const TextLookup& b) const noexcept {
    return a.text == b.text && sameStyle(styleOf(a), styleOf(b)) && a.paragraphSource == b.paragraphSource &&
           a.scale == b.scale && a.color == b.color && a.shadow == b.shadow && a.strokeWidth == b.strokeWidth;
}

bool operator==(const TextKey& a, const TextKey& b) noexcept {
    return TextKeyEqual{}(a, b);
}

std::uint32_t textForegroundRgba(const dom_core::CssColor& color) {
    const double components[4] = {color.r, color.g, color.b, color.a};
    std::uint32_t packed = 0;
    for (const double c : components) {
        if (!std::isfinite(c)) {
            throw std::runtime_error("DOM text colour is not finite");
        }
        packed =
            packed << 8 | static_cast<std::uint32_t>(std::round(std::min(1.0, std::max(0.0, c)) * 255.0));
    }
    return packed;
}

bool textGlyphProbeSwitch(const char* value) {
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

bool textGlyphProbeEnabled() {
    static const bool enabled = textGlyphProbeSwitch(::os::readSwitch("TOVARIN_TEXT_GLYPH_PROBE"));
    return enabled;
}

std::string boundedTextProbeField(std::string_view text) {
    std::string out(text.substr(0, 96));
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            c = '?';
        }
    }
    if (text.size() > 96) {
        out += "...";
    }
    return out;
}

bool textChurnLogEnabled() {
    static const bool enabled = Config::instance().textChurnLog;
    return enabled;
}

TextChurnLog::TextChurnLog(bool enabled)
    : enabled_(enabled), windowStart_(std::chrono::steady_clock::now()) {}

std::string TextChurnLog::keyOf(std::string_view kind, std::string_view text, double value) {
    char number[64];
    std::snprintf(number, sizeof number, "%.1f", value);
    std::string key;
    key.reserve(kind.size() + 64 + 48 * 4);
    key.append(kind).append("|").append(number).append("|");
    std::size_t at = 0;
    for (int characters = 0; characters < 48 && at < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
        } else if (lead >= 0xe0) {
            length = lead >= 0xf0 ? 1 : 3;
        } else if (lead >= 0xc2) {
            length = 2;
        }
        bool whole = at + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(text[at + k]) & 0xc0) == 0x80;
        }
        if (length > 1 && whole) {
            key.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (lead < 32) {
            key.push_back(' ');
        } else {
            if (lead == '"' || lead == '\\') {
                key.push_back('\\');
            }
            key.push_back(static_cast<char>(lead));
        }
        ++at;
    }
    if (at < text.size()) {
        key += "...";
    }
    return key;
}

std::uint64_t TextChurnLog::misses() const noexcept {
    std::uint64_t total = 0;
    for (const auto& [key, count] : counts_) {
        total += count;
    }
    return total;
}

void TextChurnLog::note(std::string_view kind, std::string_view text, double value) {
    if (!enabled_) {
        return;
    }
    std::string key = keyOf(kind, text, value);
    if (auto found = counts_.find(key); found != counts_.end()) {
        ++found->second;
    } else if (counts_.size() >= kMaxKeys) {
        ++dropped_;
    } else {
        counts_.emplace(std::move(key), 1);
    }
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double, std::milli>(now - windowStart_).count();
    if (elapsed < 1000.0) {
        return;
    }
    spdlog::info("dom text churn | windowMs={:.0f} misses={} distinct={} dropped={}", elapsed, misses(),
                 counts_.size(), dropped_);
    std::vector<std::pair<std::uint64_t, const std::string*>> top;
    top.reserve(counts_.size());
    for (const auto& [k, count] : counts_) {
        top.emplace_back(count, &k);
    }
    const std::size_t shown = std::min<std::size_t>(10, top.size());
    std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(shown), top.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < shown; ++i) {
        spdlog::info("dom text churn | n={} key=\"{}\"", top[i].first, *top[i].second);
    }
    counts_.clear();
    dropped_ = 0;
    windowStart_ = now;
}

CompositorText::CompositorText(std::optional<bool> systemFonts)
    : fonts_(systemFonts), rasterizer_(fonts_.handle()),
      seenGeneration_(ui_text_context_generation(fonts_.handle())), churn_(textChurnLogEnabled()),
      textures_(*this) {}

std::uint64_t CompositorText::contextGeneration() const {
    return ui_text_context_generation(fonts_.handle());
}

void CompositorText::prepareParagraphs(std::shared_ptr<const dom_core::ParagraphBatch> batch) const {
    ahead_->prepare(std::move(batch), contextGeneration(), [make = fonts_.sibling()] {
        std::shared_ptr<UiTextContext> own(make(), ui_text_context_free);
        return dom_core::ParagraphsAhead::Layouter([own](const dom_core::ParagraphRequest& request) {
            return TextRasterizer(own.get()).layoutParagraph(request);
        });
    });
}

void CompositorText::beginFrame() {
    ++frame_;
    generationChecked_ = false;
    checkGeneration();
}

void CompositorText::checkGeneration() {
    if (contextGeneration() != seenGeneration_) {
        invalidateShapedText(true);
    }
}

void CompositorText::dropShapedCaches() {
    textures_.clear();
    rasters_.clear();
    rasterBytes_ = 0;
    measured_.clear();
    measuredBytes_ = 0;
    ++shapedGeneration_;
}

void CompositorText::invalidateShapedText(bool keepRecentTextures) {
    textures_.invalidate(keepRecentTextures);
    dropShapedCaches();
    seenGeneration_ = contextGeneration();
}

std::uint64_t CompositorText::shapedTextGeneration() {
    checkGeneration();
    return shapedGeneration_;
}

dom_core::TextMetrics CompositorText::measureText(std::string_view text,
                                                  const dom_core::TextRunStyle& style) {
    if (!generationChecked_) {
        checkGeneration();
        generationChecked_ = true;
    }
    const TextLookup lookup = plainLookup(text, style);
    if (auto found = measured_.find(lookup); found != measured_.end()) {
        found->second.stamp = frame_;
        return found->second.metrics;
    }
    dom_core::TextMetrics metrics = rasterizer_.measure(text, style);
    ++measureMisses_;
    churn_.note("measure", text, style.fontSize);
    const std::uint64_t size = text.size() + style.fontFamily.size();
    if (size > kMeasuredEntryBytes) {
        return metrics;
    }
    while (!measured_.empty() &&
           (measured_.size() >= kMeasuredEntries || measuredBytes_ + size > kMeasuredBytes)) {
        auto oldest = measured_.begin();
        for (auto it = measured_.begin(); it != measured_.end(); ++it) {
            if (it->second.stamp < oldest->second.stamp) {
                oldest = it;
            }
        }
        measuredBytes_ -= oldest->first.text.size() + oldest->first.style.fontFamily.size();
        measured_.erase(oldest);
    }
    measured_.emplace(keyOf(lookup), MeasuredText{metrics, frame_});
    measuredBytes_ += size;
    return metrics;
}

dom_core::TextRaster CompositorText::rasterizeText(std::string_view text, const dom_core::TextRunStyle& style,
                                                   unsigned int color) {
    if (registeredFonts_ == 0) {
        throw std::runtime_error("DOM text rasterization needs a compositor with registered fonts");
    }
    checkGeneration();
    dom_core::TextRaster result;
    result.metrics = measureText(text, style);
    if (text.empty()) {
        return result;
    }
    TextLookup lookup = plainLookup(text, style);
    auto found = rasters_.find(lookup);
    if (found == rasters_.end()) {
        lookup.color = color;
        found = rasters_.find(lookup);
    }
    if (found != rasters_.end()) {
        found->second.lastUse = ++rasterUses_;
        return found->second.raster;
    }
    RasterizedText raster = rasterizer_.rasterize(text, style, 1.0, color);
    ++rasterMisses_;
    if (raster.width == 0 || raster.height == 0) {
        return result;
    }
    const std::uint64_t pixels = std::uint64_t(raster.width) * raster.height;
    if (raster.coverage.size() != pixels) {
        throw std::runtime_error("Text rasterizer returned an invalid alpha image");
    }
    if (!raster.color.empty() && raster.color.size() != pixels * 4) {
        throw std::runtime_error("Text rasterizer returned an invalid color image");
    }
    result.coverage = std::move(raster.coverage);
    result.color = std::move(raster.color);
    result.width = raster.width;
    result.height = raster.height;
    result.originX = -raster.left;
    result.originY = raster.baseline;
    const std::uint64_t bytes =
        result.coverage.size() + result.color.size() + text.size() + style.fontFamily.size() + 344;
    if (bytes > kRasterBytes) {
        return result;
    }
    while (!rasters_.empty() && (rasters_.size() >= kRasterEntries || rasterBytes_ + bytes > kRasterBytes)) {
        auto oldest = rasters_.begin();
        for (auto it = rasters_.begin(); it != rasters_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        rasterBytes_ -= oldest->second.bytes;
        rasters_.erase(oldest);
    }
    TextLookup stored = plainLookup(text, style);
    if (raster.rendererFlag) {
        stored.color = color;
    }
    rasters_.insert_or_assign(keyOf(stored), CanvasTextRaster{result, ++rasterUses_, bytes});
    rasterBytes_ += bytes;
    return result;
}

std::uint64_t CompositorText::registerFontDirectory(const std::filesystem::path& directory) {
    const std::uint64_t faces = fonts_.registerFontDirectory(directory);
    registeredFonts_ += faces;
    invalidateShapedText(true);
    return faces;
}

void CompositorText::setConsoleGenericFontFamilies() {
    fonts_.setConsoleGenericFontFamilies();
    invalidateShapedText(true);
}

std::string CompositorText::webFontOperation(unsigned int kind, std::string_view text,
                                             std::span<const std::byte> bytes) {
    UiTextContext* context = fonts_.handle();
    if (kind == 4) {
        const std::uint64_t length = ui_web_font_demands(context, nullptr, 0);
        std::string demands(static_cast<std::size_t>(length), '\0');
        if (length > 0) {
            (void)ui_web_font_demands(context, demands.data(), demands.size());
        }
        return demands;
    }
    if (kind == 7 || kind == 12) {
        return std::to_string(ui_web_font_update(context, kind, "", 0, nullptr, 0));
    }
    const std::int64_t answer =
        ui_web_font_update(context, kind, text.data(), text.size(),
                           reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const bool success = answer != 0;
    const bool check =
        kind == 6 || kind == 11 || (success && (kind == 0 || kind == 2 || kind == 3 || kind == 5));
    if (check) {
        checkGeneration();
    }
    return success ? "1" : "0";
}

void CompositorText::pruneTextureCaches() {
    for (auto it = measured_.begin(); it != measured_.end();) {
        if (frame_ - it->second.stamp > 600) {
            measuredBytes_ -= it->first.text.size() + it->first.style.fontFamily.size();
            it = measured_.erase(it);
        } else {
            ++it;
        }
    }
    textures_.prune();
}

} // namespace tovarin::dom_compositor::detail
