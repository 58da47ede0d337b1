#include "tovarin/dom_compositor/FontContext.h"

#include "Text/TextRasterizer.h"
#include "os/Switches.h"
#include "ui_web/ui_web.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace tovarin::dom_compositor {
namespace {

constexpr std::array<std::string_view, 3> kEmojiFamilies{"Noto Color Emoji", "Segoe UI Emoji",
                                                         "Apple Color Emoji"};
constexpr std::array<std::string_view, 2> kEmojiFileNames{"NotoColorEmoji.ttf", "NotoColorEmoji-Regular.ttf"};

bool fontExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ttf" || extension == ".otf" || extension == ".ttc";
}

} // namespace

void installUiWebProfiler() {}

namespace detail {

std::vector<std::filesystem::path> emojiFontDirectories() {
    std::vector<std::filesystem::path> directories{"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* home = std::getenv("HOME");
    if (const char* data = std::getenv("XDG_DATA_HOME")) {
        directories.push_back(std::filesystem::path(data) / "fonts");
    } else if (home != nullptr) {
        directories.push_back(std::filesystem::path(home) / ".local/share/fonts");
    }
    if (home != nullptr) {
        directories.push_back(std::filesystem::path(home) / ".fonts");
    }
    return directories;
}

} // namespace detail

FontContext::FontContext(std::optional<bool> systemFonts)
    : systemFonts_(systemFonts.value_or(::os::readSwitch("TOVARIN_UI_WEB_BUNDLED_ONLY") == nullptr)) {
    installUiWebProfiler();
    context_ = systemFonts_ ? ui_text_context_new() : ui_text_context_new_bundled_only();
}

FontContext::~FontContext() {
    ui_text_context_free(context_);
}

FontContext::FontContext(FontContext&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), systemFonts_(other.systemFonts_),
      setup_(std::move(other.setup_)) {}

FontContext& FontContext::operator=(FontContext&& other) noexcept {
    if (this != &other) {
        ui_text_context_free(context_);
        context_ = std::exchange(other.context_, nullptr);
        systemFonts_ = other.systemFonts_;
        setup_ = std::move(other.setup_);
    }
    return *this;
}

bool FontContext::setGenericFontFamily(GenericFontFamily family, std::string_view name) const {
    setup_.emplace_back(static_cast<std::int64_t>(family), std::string(name));
    return ui_text_set_generic_family(context_, static_cast<std::uint32_t>(family), name.data(),
                                      name.size()) == 0;
}

std::function<UiTextContext*()> FontContext::sibling() const {
    return [systemFonts = systemFonts_, setup = setup_] {
        UiTextContext* made = systemFonts ? ui_text_context_new() : ui_text_context_new_bundled_only();
        for (const auto& [what, text] : setup) {
            if (what < 0) {
                (void)ui_text_register_font_file(made, text.data(), text.size());
            } else {
                (void)ui_text_set_generic_family(made, static_cast<std::uint32_t>(what), text.data(), text.size());
            }
        }
        return made;
    };
}

void FontContext::setConsoleGenericFontFamilies() const {
    static constexpr std::array<std::pair<GenericFontFamily, std::string_view>, 7> kConsole{{
        {GenericFontFamily::Monospace, "DejaVu Sans Mono"},
        {GenericFontFamily::SansSerif, "DejaVu Sans"},
        {GenericFontFamily::SystemUi, "DejaVu Sans"},
        {GenericFontFamily::Cursive, "DejaVu Sans"},
        {GenericFontFamily::Fantasy, "DejaVu Sans"},
        {GenericFontFamily::Serif, "DejaVu Serif"},
        {GenericFontFamily::Math, "DejaVu Serif"},
    }};
    for (const auto& [family, name] : kConsole) {
        (void)setGenericFontFamily(family, name);
    }
}

std::uint64_t FontContext::registerFontFile(const std::filesystem::path& path) const {
    const std::string& text = path.native();
    setup_.emplace_back(-1, text);
    const std::int64_t faces = ui_text_register_font_file(context_, text.data(), text.size());
    return faces > 0 ? static_cast<std::uint64_t>(faces) : 0;
}

std::uint64_t FontContext::registerFontDirectory(const std::filesystem::path& directory) const {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error) || error) {
        return 0;
    }
    std::map<std::string, std::filesystem::path> kept; // byte order of the paths
    std::filesystem::recursive_directory_iterator it(directory, error);
    if (error) {
        return 0;
    }
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            throw std::filesystem::filesystem_error("font directory walk failed", directory, error);
        }
        const std::filesystem::directory_entry& entry = *it;
        bool regular = false;
        const std::filesystem::file_type recorded = entry.symlink_status().type();
        if (recorded == std::filesystem::file_type::regular) {
            regular = true;
        } else if (recorded == std::filesystem::file_type::symlink ||
                   recorded == std::filesystem::file_type::none ||
                   recorded == std::filesystem::file_type::unknown) {
            regular = entry.is_regular_file(); // follows links; throws on a status error
        }
        if (regular && fontExtension(entry.path())) {
            kept.emplace(entry.path().native(), entry.path());
        }
    }
    if (error) {
        throw std::filesystem::filesystem_error("font directory walk failed", directory, error);
    }
    std::uint64_t faces = 0;
    for (const auto& [text, path] : kept) {
        faces += registerFontFile(path);
    }
    if (faces > 0 && systemFonts_) {
        faces += registerEmojiFallbackFont();
    }
    return faces;
}

std::uint64_t FontContext::registerEmojiFallbackFont() const {
    if (!systemFonts_) {
        return 0;
    }
    for (const std::string_view family : kEmojiFamilies) {
        if (setGenericFontFamily(GenericFontFamily::Emoji, family)) {
            return 0; // the system already has a colour emoji family
        }
    }
    std::vector<std::filesystem::path> candidates;
    for (const std::filesystem::path& directory : detail::emojiFontDirectories()) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            directory, std::filesystem::directory_options::skip_permission_denied, error);
        for (const std::filesystem::recursive_directory_iterator end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (std::find(kEmojiFileNames.begin(), kEmojiFileNames.end(), name) != kEmojiFileNames.end()) {
                candidates.push_back(it->path());
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::filesystem::path& candidate : candidates) {
        if (const std::uint64_t faces = registerFontFile(candidate); faces > 0) {
            (void)setGenericFontFamily(GenericFontFamily::Emoji, "Noto Color Emoji");
            return faces;
        }
    }
    return 0;
}

dom_core::ParagraphLayout FontContext::layoutParagraph(const dom_core::ParagraphRequest& request) const {
    return detail::TextRasterizer(context_).layoutParagraph(request);
}

} // namespace tovarin::dom_compositor
