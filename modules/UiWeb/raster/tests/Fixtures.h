/*
 * Loads font files as byte vectors and looks up glyph ids by name for the raster tests, both from
 * the directory given by the UI_RASTER_FIXTURES macro. A file that can't be opened comes back as
 * an empty vector, not as an error.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ui_raster_test {

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> fixture(const std::string& name) {
    return readFile(std::string(UI_RASTER_FIXTURES) + "/" + name);
}

// Parses the id table once, on the first call; at() throws for an unknown font or glyph name.
inline std::uint16_t glyphId(const std::string& font, const std::string& name) {
    static const nlohmann::json ids = [] {
        std::ifstream in(std::string(UI_RASTER_FIXTURES) + "/glyph-ids.json");
        return nlohmann::json::parse(in);
    }();
    return ids.at(font).at(name).get<std::uint16_t>();
}

inline constexpr const char* kEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

} // namespace ui_raster_test
