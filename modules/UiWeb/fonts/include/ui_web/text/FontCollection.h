// The text engine's font collection: faces registered from font data, grouped by family, with the
// generic-family table. Owned by one text engine and used by one thread at a time.
#pragma once

#include "ui_web/font_families/FamilyList.h"
#include "ui_web/font_families/FontMatching.h"
#include "ui_web/platform_fonts/FontReader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui_web::text {

using platform_fonts::AxisRange;
using platform_fonts::FontBytes;

// A description that replaces the collection's own reading of a registered face.
struct FaceInfoOverride {
    std::string familyName;
    float weight = 400;
    float stretchRatio = 1; // 1.0 is 100%
    uint8_t style = 0;      // 0 normal, 1 italic, 2 oblique
    float obliqueAngle = 0;
};

struct CollectionFace {
    FontBytes bytes;
    uint64_t sourceId = 0;
    uint32_t index = 0;
    float weight = 400;
    float stretchRatio = 1;
    uint8_t style = 0;
    float obliqueAngle = 0;
    std::vector<AxisRange> axes;
};

// Exactly what unregistering one registered face takes.
struct CollectionHandle {
    uint32_t familyId = 0;
    uint64_t sourceId = 0;
    uint32_t faceIndex = 0;
    bool operator==(const CollectionHandle&) const = default;
};

class FontCollection {
public:
    // Registers every face of the bytes (at most 1,024), or face 0 alone under the override's
    // family; returns one handle per registered face.
    std::vector<CollectionHandle> registerFont(const FontBytes& bytes,
                                               const std::optional<FaceInfoOverride>& info);
    void unregister(const CollectionHandle& handle);

    std::optional<uint32_t> familyId(std::string_view name) const; // without regard to case
    bool hasFamily(std::string_view name) const { return familyId(name).has_value(); }
    std::optional<std::string> familyName(uint32_t id) const;
    const std::vector<CollectionFace>* familyFaces(uint32_t id) const;

    void setGenericFamilies(font_families::CssGeneric generic, std::vector<uint32_t> families);
    const std::vector<uint32_t>& genericFamilies(font_families::CssGeneric generic) const;

    // The face of a family that CSS matching picks for the attributes, or none.
    const CollectionFace* query(uint32_t familyId, const font_families::FaceQuery& query) const;
    const CollectionFace* query(const font_families::FamilySpec& family,
                                const font_families::FaceQuery& query) const;

    // Moves on every change of faces or generic families: a query's answer (and the face it points
    // at) holds while the revision does.
    uint64_t revision() const { return revision_; }

private:
    struct Family {
        std::string name;
        std::vector<CollectionFace> faces;
        bool live = true;
    };
    std::vector<Family> families_;
    std::unordered_map<std::string, uint32_t> byLowerName_; // live families by lower-cased name
    std::array<std::vector<uint32_t>, font_families::kCssGenericCount> generics_;
    uint64_t revision_ = 0;
};

// A process-wide source identity for registered font data.
uint64_t nextFontSourceId();

} // namespace ui_web::text
