/*
 * Picks the face that best fits a requested width, style and weight, and works out the variation
 * settings for it. The list is narrowed in a fixed order: width first, then style, then weight, so
 * a better weight never makes up for a worse width. The settled width and weight travel with the
 * chosen index and drive the axis values. An empty list or an unusable query gives no match.
 */
#include "ui_web/font_families/FontMatching.h"

#include <algorithm>
#include <cmath>

namespace ui_web::font_families {

using platform_fonts::FloatRange;

namespace {

// With low above high the result is high, whatever x is.
float clampInto(float x, FloatRange r) {
    return std::min(r.high, std::max(r.low, x));
}
// A face whose range is not valid offers the wanted value itself, which closestBy then treats as
// an exact hit.
float offer(float f, FloatRange r) {
    return r.valid() ? clampInto(f, r) : f;
}

// Returns the best value on offer, not a face. Class 0 is an exact hit, a lower class beats any
// distance, and distance decides within a class. On a full tie the earlier candidate stays.
template <typename ClassOf>
float closestBy(std::span<const SystemFace* const> candidates, float f, FloatRange SystemFace::*range,
                ClassOf classOf) {
    bool have = false;
    int bestClass = 0;
    float bestDistance = 0, best = f;
    for (const auto* face : candidates) {
        float c = offer(f, face->*range);
        int k = c == f ? 0 : classOf(c);
        float d = std::fabs(c - f);
        if (!have || k < bestClass || (k == bestClass && d < bestDistance)) {
            have = true;
            bestClass = k;
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

bool italicCapable(const SystemFace& f) {
    return f.style == 1 || (f.hasItalicAxis && f.italicAxis.high > 0);
}
bool obliqueCapable(const SystemFace& f) {
    return f.style == 2 || f.hasSlantAxis;
}
bool uprightCapable(const SystemFace& f) {
    return f.style == 0 || (f.hasItalicAxis && f.italicAxis.contains(0)) ||
           (obliqueCapable(f) && f.obliqueAngle.contains(0));
}
// Shows how far a face is from full italic: an italic axis from 0 to 0.5 gives 0.5, and a face
// marked italic gives 0.
float italicDistance(const SystemFace& f) {
    if (f.style == 1)
        return 0;
    if (!f.italicAxis.valid())
        return 0;
    return 1 - clampInto(1, f.italicAxis);
}

// The angle matters only for style 2, so a NaN angle does not spoil other queries.
bool queryUsable(const FaceQuery& q) {
    return std::isfinite(q.weight) && std::isfinite(q.stretch) &&
           (q.style != 2 || std::isfinite(q.obliqueAngle));
}

} // namespace

float closestWidth(std::span<const SystemFace* const> candidates, float f) {
    // Up to 100 the narrower side is tried first, above 100 the wider. Asked for 100 with 75 and
    // 110 on offer, 75 wins although 110 is nearer.
    return closestBy(candidates, f, &SystemFace::width, [f](float c) {
        if (f > 100)
            return c > f ? 1 : 2;
        return c < f ? 1 : 2;
    });
}

float closestWeight(std::span<const SystemFace* const> candidates, float f) {
    // From 400 to 500 the search goes up to 500, then below the wanted weight, then above 500.
    // Wanting 450, a 500 face beats a 400 one, and a 300 face beats a 600 one. Below 400 lighter
    // wins first; above 500 heavier does, so 700 prefers 900 to 600.
    return closestBy(candidates, f, &SystemFace::weight, [f](float c) {
        if (f >= 400 && f <= 500) {
            if (c > f && c <= 500)
                return 1;
            if (c < f)
                return 2;
            return 3;
        }
        if (f < 400)
            return c < f ? 1 : 2;
        return c > f ? 1 : 2;
    });
}

// The first number is a tier, with 0 for a face that can do the style, and the second is a
// distance within that tier. The order of the tests matters, since a variable face may pass
// several of them.
StyleRank styleRank(const SystemFace& face, uint32_t style, float angle) {
    FloatRange o = face.obliqueAngle;
    if (style == 0 || (style != 1 && style != 2)) {
        if (uprightCapable(face))
            return {0, 0};
        if (obliqueCapable(face) && o.high >= 0)
            return {1, std::max(o.low, 0.0f)};
        if (italicCapable(face))
            return {2, 0};
        return {3, -o.high};
    }
    if (style == 1) {
        if (italicCapable(face))
            return {0, italicDistance(face)};
        // An oblique of 11 degrees or more stands in for italic. A face fixed at 14 gets distance
        // 3, while one ranging from 0 to 20 reaches 11 and gets 0. The inner test gives 0 when the
        // range is no use for clamping.
        if (obliqueCapable(face) && o.high >= 11) {
            if (o.low > o.high || !std::isfinite(o.low) || std::isinf(o.high))
                return {1, 0};
            return {1, clampInto(11, o) - 11};
        }
        if (obliqueCapable(face) && o.high > 0)
            return {2, 11 - o.high};
        if (uprightCapable(face))
            return {3, 0};
        return {4, -o.high};
    }
    float a = std::fabs(angle);
    if (angle == 0 && uprightCapable(face))
        return {0, 0};
    if (obliqueCapable(face)) {
        // Negative angles are mirrored so that one set of rules serves both directions. Wanting
        // -12 from a face of -20 to -10 becomes 12 within 10 to 20, an exact hit.
        float s = angle < 0 ? -1.0f : 1.0f;
        float x = s * o.low, y = s * o.high;
        float d = std::isnan(x) || std::isnan(y) ? x : std::min(x, y);
        float e = std::isnan(x) || std::isnan(y) ? x : std::max(x, y);
        if (d <= a && a <= e)
            return {0, 0};
        if (e > 0 && d <= 90) {
            // c is the nearest angle the face has on the wanted side. From 11 degrees up steeper
            // is preferred, below that shallower. Wanting 14, a face at 20 gets tier 1 with
            // distance 6 and beats one at 10, which gets tier 2 with distance 4.
            float c = std::min(e, std::max(std::max(d, 0.0f), a));
            uint8_t rank = ((a >= 11 && c > a) || (a < 11 && c < a)) ? 1 : 2;
            return {rank, std::fabs(c - a)};
        }
    }
    // When no oblique fits, a shallow request prefers upright to italic, and a steep one the
    // reverse.
    if (a < 11) {
        if (uprightCapable(face))
            return {3, 0};
        if (italicCapable(face))
            return {4, 0};
    } else {
        if (italicCapable(face))
            return {3, 0};
        if (uprightCapable(face))
            return {4, 0};
    }
    return {5, o.valid() ? std::fabs(clampInto(angle, o)) : a};
}

// Starts from the settings the face already has and replaces those for weight, width, italic and
// slant where such an axis exists. Other axes keep their values.
std::vector<Variation> matchedVariations(const SystemFace& face, const FaceQuery& query, float width,
                                         float weight) {
    std::vector<Variation> settings = face.variations;
    for (const auto& axis : face.axes) {
        std::optional<float> value;
        if (axis.tag == platform_fonts::kTagWght)
            value = weight;
        if (axis.tag == platform_fonts::kTagWdth)
            value = width;
        // For an oblique request the italic axis goes to 1 when the face is italic, the angle is
        // at least 11 degrees either way, or the axis cannot reach 0.
        if (axis.tag == platform_fonts::kTagItal) {
            if (query.style == 1)
                value = 1;
            else if (query.style == 2)
                value = (face.style == 1 ||
                         (face.hasItalicAxis && (std::fabs(query.obliqueAngle) >= 11 ||
                                                 face.italicAxis.low > 0 || face.italicAxis.high < 0)))
                            ? 1.0f
                            : 0.0f;
            else
                value = 0;
        }
        // The axis has the opposite sign to the angle. Asking italic of a face with angles 0 to 10
        // clamps 11 to 10 and sets -10.
        if (axis.tag == platform_fonts::kTagSlnt) {
            if (query.style == 1 && obliqueCapable(face))
                value = face.obliqueAngle.valid() ? -clampInto(11, face.obliqueAngle) : -11.0f;
            else if (query.style == 2 && obliqueCapable(face))
                value = face.obliqueAngle.valid() ? -clampInto(query.obliqueAngle, face.obliqueAngle)
                                                  : -query.obliqueAngle;
            else
                value = 0;
        }
        if (!value)
            continue;
        // The old setting goes first, so a tag does not end up with two values.
        std::erase_if(settings, [&](const Variation& v) { return v.tag == axis.tag; });
        float v = *value;
        FloatRange range{axis.minimum, axis.maximum};
        if (range.valid())
            v = clampInto(v, range);
        settings.push_back({axis.tag, v});
    }
    return settings;
}

namespace {

// Width and weight are the values settled on, which can differ from the request: wanting 450 from
// a face of 100 to 400 gives 400.
struct MatchChoice {
    size_t index;
    float width;
    float weight;
};

std::optional<MatchChoice> choose(std::span<const SystemFace> faces, const FaceQuery& query) {
    if (faces.empty() || !queryUsable(query))
        return std::nullopt;
    std::vector<const SystemFace*> all;
    for (const auto& f : faces)
        all.push_back(&f);
    float w = closestWidth(all, query.stretch);
    std::vector<const SystemFace*> kept;
    // Every face covering the settled width stays, not just the one that offered it, so style and
    // weight still have a choice.
    for (const auto* f : all)
        if (f->width.contains(w))
            kept.push_back(f);
    if (kept.empty())
        return std::nullopt;
    // The best rank is found in a first pass and the others are dropped in a second, as a face can
    // be judged only once all have been seen.
    StyleRank best = styleRank(*kept[0], query.style, query.obliqueAngle);
    for (const auto* f : kept) {
        auto r = styleRank(*f, query.style, query.obliqueAngle);
        if (r.betterThan(best))
            best = r;
    }
    std::erase_if(
        kept, [&](const SystemFace* f) { return !(styleRank(*f, query.style, query.obliqueAngle) == best); });
    if (kept.empty())
        return std::nullopt;
    float v = closestWeight(kept, query.weight);
    // The first face in input order wins a tie. The kept pointers refer to the caller's span, so
    // subtracting its start gives the index.
    for (const auto* f : kept)
        if (f->weight.contains(v))
            return MatchChoice{size_t(f - faces.data()), w, v};
    return std::nullopt;
}

} // namespace

std::optional<size_t> matchFaceIndex(std::span<const SystemFace> faces, const FaceQuery& query) {
    auto choice = choose(faces, query);
    if (!choice)
        return std::nullopt;
    return choice->index;
}

std::optional<MatchedFace> matchFace(std::span<const SystemFace> faces, const FaceQuery& query) {
    auto choice = choose(faces, query);
    if (!choice)
        return std::nullopt;
    const SystemFace& face = faces[choice->index];
    return MatchedFace{face, matchedVariations(face, query, choice->width, choice->weight)};
}

std::optional<MatchedFace> matchFaceWhere(std::span<const SystemFace> faces, const FaceQuery& query,
                                          const std::function<bool(const SystemFace&)>& predicate) {
    // Filtering comes before matching; otherwise a refused face could win the width or style step
    // and push out the ones that pass.
    std::vector<SystemFace> passing;
    for (const auto& f : faces)
        if (predicate(f))
            passing.push_back(f);
    return matchFace(passing, query);
}

} // namespace ui_web::font_families
