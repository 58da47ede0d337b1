#pragma once

// The compositor's UI text context: which fonts it sees (system fonts or only registered ones), the
// generic-family mapping, font file and directory registration and the colour emoji fallback.
// Owner thread of the compositor only.

#include "tovarin/dom_core/ParagraphRequest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct UiTextContext;

namespace tovarin::dom_compositor {

// The values the UI library takes for the generic CSS families.
enum class GenericFontFamily : std::uint32_t {
    SansSerif = 0,
    Serif = 1,
    Monospace = 2,
    Cursive = 3,
    Fantasy = 4,
    SystemUi = 5,
    Emoji = 6,
    Math = 7,
};

// The profiler hooks of the UI library stay off in this build.
void installUiWebProfiler();

class FontContext {
public:
    // No value: system fonts unless TOVARIN_UI_WEB_BUNDLED_ONLY is set (to anything).
    explicit FontContext(std::optional<bool> systemFonts = std::nullopt);
    ~FontContext();
    FontContext(FontContext&& other) noexcept;
    FontContext& operator=(FontContext&& other) noexcept;
    FontContext(const FontContext&) = delete;
    FontContext& operator=(const FontContext&) = delete;

    [[nodiscard]] UiTextContext* handle() const noexcept { return context_; }
    [[nodiscard]] bool systemFonts() const noexcept { return systemFonts_; }

    bool setGenericFontFamily(GenericFontFamily family, std::string_view name) const;
    void setConsoleGenericFontFamilies() const;
    // Faces registered; 0 on any failure.
    std::uint64_t registerFontFile(const std::filesystem::path& path) const;
    // Every .ttf, .otf and .ttc under the directory, in byte order of their paths, then the emoji
    // fallback when any face was registered. Throws std::filesystem::filesystem_error when the walk
    // fails after the directory opened.
    std::uint64_t registerFontDirectory(const std::filesystem::path& directory) const;
    std::uint64_t registerEmojiFallbackFont() const;
    [[nodiscard]] dom_core::ParagraphLayout layoutParagraph(const dom_core::ParagraphRequest& request) const;
    // Makes, on any thread, a context configured as this one is now (its kind, generic families and
    // registered files, in their order); web fonts are not carried over.
    [[nodiscard]] std::function<UiTextContext*()> sibling() const;

private:
    UiTextContext* context_ = nullptr;
    bool systemFonts_ = true;
    // Each generic family set (its value and name) and each font file registered (-1 and its path).
    mutable std::vector<std::pair<std::int64_t, std::string>> setup_;
};

namespace detail {
// The directories searched for the colour emoji font, in order, from the environment.
std::vector<std::filesystem::path> emojiFontDirectories();
} // namespace detail

} // namespace tovarin::dom_compositor
