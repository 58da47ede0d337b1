/*
 * Groups registered fonts into families found by lower-cased name and picks the face that best
 * fits a query. A family id is a position in families_, whose slots are not removed here, so an id
 * keeps its meaning after its fonts are gone. Registering fills slots, and unregistering the last
 * face marks a slot dead and frees its name. Queries turn the faces into matcher records and map
 * the chosen index back. Changes to faces or generics advance revision_.
 */
#include "ui_web/text/FontCollection.h"

#include "ui_web/platform_fonts/SystemFace.h"

#include <atomic>

namespace ui_web::text {

namespace {

// Shared by all collections in the process, hence atomic. The increment comes before the read, so
// the first id is 1.
std::atomic<uint64_t> sourceCounter{0};

// A static face becomes a range of one value, such as weight 400 to 400, and a variation axis of
// the same kind then replaces it. The stretch ratio turns into percent, so 0.75 becomes 75.
platform_fonts::SystemFace matchingRecord(const CollectionFace& face) {
    platform_fonts::SystemFace record;
    record.weight = {face.weight, face.weight};
    float percent = face.stretchRatio * 100;
    record.width = {percent, percent};
    record.style = face.style;
    if (face.style == 2)
        record.obliqueAngle = {face.obliqueAngle, face.obliqueAngle};
    for (const auto& axis : face.axes) {
        if (axis.tag == platform_fonts::kTagWght)
            record.weight = {axis.minimum, axis.maximum};
        if (axis.tag == platform_fonts::kTagWdth)
            record.width = {axis.minimum, axis.maximum};
        // The slant axis counts the opposite way to the oblique angle, so both ends are negated
        // and swapped: an axis from -10 to 0 becomes angles from 0 to 10.
        if (axis.tag == platform_fonts::kTagSlnt) {
            record.hasSlantAxis = true;
            record.obliqueAngle = {-axis.maximum, -axis.minimum};
        }
        if (axis.tag == platform_fonts::kTagItal) {
            record.hasItalicAxis = true;
            record.italicAxis = {axis.minimum, axis.maximum};
        }
    }
    return record;
}

} // namespace

uint64_t nextFontSourceId() {
    return ++sourceCounter;
}

// All faces from one call share a source id, so a handle also needs the face index to name one of
// them. Empty or unreadable bytes give no handles and leave the collection unchanged.
std::vector<CollectionHandle> FontCollection::registerFont(const FontBytes& bytes,
                                                           const std::optional<FaceInfoOverride>& info) {
    std::vector<CollectionHandle> handles;
    if (!bytes || bytes->empty())
        return handles;
    uint64_t source = nextFontSourceId();
    auto addFace = [&](const std::string& familyName, CollectionFace face) {
        std::string lower = platform_fonts::unicodeLower(familyName);
        std::optional<uint32_t> id;
        if (auto it = byLowerName_.find(lower); it != byLowerName_.end())
            id = it->second;
        // A name that is new, or whose earlier family has died, gets a fresh slot and id. Later
        // faces join the live slot whatever the case of their name, and the first spelling is
        // kept.
        if (!id) {
            families_.push_back({familyName, {}, true});
            id = uint32_t(families_.size() - 1);
            byLowerName_[lower] = *id;
        }
        families_[*id].live = true;
        families_[*id].faces.push_back(std::move(face));
        ++revision_;
        // The index is read from the stored face because the parameter has been moved from by now.
        handles.push_back({*id, source, families_[*id].faces.back().index});
    };
    // With an override only face 0 is registered. Name, weight, stretch, style and angle come from
    // the caller, and just the axes are read from the font.
    if (info) {
        auto face = platform_fonts::FontFace::open(*bytes, 0);
        if (!face)
            return handles;
        CollectionFace entry{bytes,
                             source,
                             0,
                             info->weight,
                             info->stretchRatio,
                             info->style,
                             info->obliqueAngle,
                             face->variationAxes()};
        addFace(info->familyName, std::move(entry));
        return handles;
    }
    // The walk ends at the first face that does not open, at the face count or after 1024 indices;
    // faces without a family name are skipped.
    for (uint32_t index = 0; index < 1024; ++index) {
        auto face = platform_fonts::FontFace::open(*bytes, index);
        if (!face)
            break;
        auto name = face->preferredFamily();
        if (name.empty())
            continue;
        auto attributes = face->attributes();
        // An oblique face gets an angle of 14 degrees, the CSS default, as no angle is read from
        // its attributes. Width is stored as a ratio, which matchingRecord turns back into
        // percent.
        CollectionFace entry{bytes,
                             source,
                             index,
                             attributes.weight,
                             attributes.widthPercent / 100,
                             attributes.style,
                             attributes.style == 2 ? 14.0f : 0.0f,
                             face->variationAxes()};
        addFace(name, std::move(entry));
        if (index + 1 >= face->faceCount())
            break;
    }
    return handles;
}

// An unknown family id is ignored. For a known one the revision advances even when no face
// matches, and erasing faces invalidates pointers obtained earlier from familyFaces or query.
void FontCollection::unregister(const CollectionHandle& handle) {
    if (handle.familyId >= families_.size())
        return;
    auto& family = families_[handle.familyId];
    ++revision_;
    std::erase_if(family.faces, [&](const CollectionFace& f) {
        return f.sourceId == handle.sourceId && f.index == handle.faceIndex;
    });
    // The live test keeps a repeated call from freeing a name that now belongs to someone else. If
    // "Foo" died as id 0 and came back as id 1, a second unregister on id 0 must not erase the
    // entry for id 1.
    if (family.faces.empty() && family.live) {
        family.live = false;
        byLowerName_.erase(platform_fonts::unicodeLower(family.name));
    }
}

std::optional<uint32_t> FontCollection::familyId(std::string_view name) const {
    auto it = byLowerName_.find(platform_fonts::unicodeLower(name));
    if (it == byLowerName_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> FontCollection::familyName(uint32_t id) const {
    if (id >= families_.size() || !families_[id].live)
        return std::nullopt;
    return families_[id].name;
}

// The pointer refers to the collection's own storage, so do not hold it across a later register or
// unregister call.
const std::vector<CollectionFace>* FontCollection::familyFaces(uint32_t id) const {
    if (id >= families_.size() || !families_[id].live)
        return nullptr;
    return &families_[id].faces;
}

void FontCollection::setGenericFamilies(font_families::CssGeneric generic, std::vector<uint32_t> families) {
    generics_[size_t(generic)] = std::move(families);
    ++revision_;
}

const std::vector<uint32_t>& FontCollection::genericFamilies(font_families::CssGeneric generic) const {
    return generics_[size_t(generic)];
}

const CollectionFace* FontCollection::query(uint32_t id, const font_families::FaceQuery& query) const {
    const auto* faces = familyFaces(id);
    if (!faces || faces->empty())
        return nullptr;
    // Records are built in the order of the faces, which is what lets the matcher's index be used
    // on the face list directly.
    std::vector<platform_fonts::SystemFace> records;
    for (const auto& f : *faces)
        records.push_back(matchingRecord(f));
    if (auto index = font_families::matchFaceIndex(records, query))
        return &(*faces)[*index];
    // Matching finds nothing for unusable attributes; the family still draws with its first face.
    return &faces->front();
}

const CollectionFace* FontCollection::query(const font_families::FamilySpec& family,
                                            const font_families::FaceQuery& q) const {
    // A generic tries its ids in the order they were set and passes over dead ones, since query
    // returns null for them. A named family has just one candidate.
    if (family.isGeneric()) {
        for (uint32_t id : genericFamilies(family.generic()))
            if (const auto* face = query(id, q))
                return face;
        return nullptr;
    }
    auto id = familyId(family.name());
    return id ? query(*id, q) : nullptr;
}

} // namespace ui_web::text
