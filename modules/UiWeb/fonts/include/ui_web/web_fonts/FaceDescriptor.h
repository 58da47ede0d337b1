// Web-face descriptors: one record per declared CSS font-face rule, read from the JSON snapshot
// the DOM script passes, and the scoped family names of family lists. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui_web::web_fonts {

struct FaceSource {
    std::optional<std::string> url;
    std::optional<std::string> local;
    std::optional<std::string> format;
    uint16_t tech = 0;
    bool operator==(const FaceSource&) const = default;
};

struct FaceDescriptor {
    std::string id;
    int64_t scope = -1;
    std::string baseUrl;
    std::string family;
    std::vector<FaceSource> sources;
    std::pair<float, float> weight{400, 400};
    std::pair<float, float> stretch{100, 100};
    uint8_t style = 0; // 0 normal, 1 italic, 2 oblique
    std::pair<float, float> oblique{0, 0};
    std::vector<std::pair<uint32_t, uint32_t>> unicode;
    std::string display = "auto";
    // Floats compare numerically, so a NaN bound makes a descriptor unequal even to itself.
    bool operator==(const FaceDescriptor&) const = default;
};

// Reads the JSON array of descriptors (object or array form per element); none on any error.
std::optional<std::vector<FaceDescriptor>> readFaceSnapshot(std::string_view json);

// The first scope of a scoped family text (U+001F, scopes, ":", family list) and the text after
// the ":"; (none, the whole text) when the text carries no readable first scope.
std::pair<std::optional<int64_t>, std::string_view> splitFamily(std::string_view text);
// Every readable scope of the prefix in order (unreadable items skipped) and the family list.
std::pair<std::vector<int64_t>, std::string_view> familyScopes(std::string_view text);

} // namespace ui_web::web_fonts
