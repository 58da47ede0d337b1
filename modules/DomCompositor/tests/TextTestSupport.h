// Fonts, styles and a log capture for the compositor's text tests.
#pragma once

#include "Text/CompositorText.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace text_test {

// Gives a text test a chosen set of fonts and a view of what was logged. A test builds a
// FontDirectory from dejaVu paths, hands its path to textWith and then asks for a family through
// style. FontDirectory and LogCapture undo their effects in their destructors, so each must live
// as long as the work that relies on it.
inline const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// A fresh directory holding links to the given font files; removed with the object.
class FontDirectory {
public:
    explicit FontDirectory(std::initializer_list<std::string> files) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/compositor-text-XXXXXX";
        path_ = mkdtemp(pattern);
        for (const std::string& file : files) {
            // The link is made even if the font file doesn't exist, so a missing font shows up
            // only later.
            std::filesystem::create_symlink(file, path_ / std::filesystem::path(file).filename());
        }
    }
    ~FontDirectory() {
        std::error_code ignored;
        // Removes the links, not the fonts they point to. The error code overload keeps file
        // system errors from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string dejaVu(const char* name) {
    return std::string(kDejaVuDir) + "/" + name;
}

inline tovarin::dom_core::TextRunStyle style(std::string family, double size, double lineHeight = 0.0) {
    tovarin::dom_core::TextRunStyle s;
    s.fontFamily = std::move(family);
    s.fontSize = size;
    s.opticalSize = 0.0;
    // Zero or less selects the default: size 18 gives 22.5, rounded to 23.
    s.lineHeight = lineHeight > 0.0 ? lineHeight : std::round(size * 1.25);
    return s;
}

// Text state that sees only the fonts registered from `directory`.
inline std::unique_ptr<tovarin::dom_compositor::detail::CompositorText>
textWith(const std::filesystem::path& directory) {
    auto text = std::make_unique<tovarin::dom_compositor::detail::CompositorText>(false);
    text->registerFontDirectory(directory);
    return text;
}

// Captures the default logger's lines while alive.
class LogCapture {
public:
    LogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
        spdlog::set_level(spdlog::level::info);
    }
    // Without this the default logger would go on writing to a stream that no longer exists.
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    [[nodiscard]] std::string text() const { return stream_.str(); }
    [[nodiscard]] std::size_t count(const std::string& needle) const {
        const std::string all = stream_.str();
        std::size_t n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace text_test
