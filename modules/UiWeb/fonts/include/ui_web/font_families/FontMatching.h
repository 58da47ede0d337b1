// CSS Fonts Level 4 face matching (font-stretch, then font-style, then font-weight) over system
// and web face records. Pure functions, any thread.
#pragma once

#include "ui_web/platform_fonts/SystemFace.h"

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ui_web::font_families {

using platform_fonts::SystemFace;
using platform_fonts::Variation;

struct FaceQuery {
    uint32_t style = 0; // 0 normal, 1 italic, 2 oblique
    float obliqueAngle = 0;
    float weight = 400;
    float stretch = 100;
};

struct MatchedFace {
    SystemFace face;
    std::vector<Variation> variations;
};

struct StyleRank {
    uint8_t rank = 0;
    float distance = 0;
    bool operator==(const StyleRank&) const = default;
    bool betterThan(const StyleRank& other) const {
        return rank != other.rank ? rank < other.rank : distance < other.distance;
    }
};

float closestWidth(std::span<const SystemFace* const> candidates, float desired);
float closestWeight(std::span<const SystemFace* const> candidates, float desired);
StyleRank styleRank(const SystemFace& face, uint32_t style, float obliqueAngle);

// The width, style and weight steps over the faces in order; the survivors of every step keep
// their input order, so ties go to the earlier face.
std::optional<size_t> matchFaceIndex(std::span<const SystemFace> faces, const FaceQuery& query);
// Variation settings of a chosen face for a query, given the chosen width and weight.
std::vector<Variation> matchedVariations(const SystemFace& face, const FaceQuery& query, float width,
                                         float weight);
std::optional<MatchedFace> matchFace(std::span<const SystemFace> faces, const FaceQuery& query);
std::optional<MatchedFace> matchFaceWhere(std::span<const SystemFace> faces, const FaceQuery& query,
                                          const std::function<bool(const SystemFace&)>& predicate);

} // namespace ui_web::font_families
