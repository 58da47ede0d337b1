/*
 * Keeps the declared web faces of a font store and decides which of them, or which system face,
 * draws a piece of text. A face is declared by reconcileWebFaces, gets its decoded bytes from
 * prepareWebFace and becomes usable through commitWebFace, while markWebFaceFailed takes it out.
 * webClusterAt matches a cluster against the faces, starts load periods and notes which faces are
 * wanted; resolveClusterFace goes on to system fonts when it finds nothing. The visibility methods
 * run the same matching over whole texts to tell which ranges stay hidden while fonts load. The
 * methods share the state behind `s_`, whose resolution generation is part of several cache keys.
 */
#include "FontStoreState.h"
#include "Utf8.h"
#include "ui_web/web_fonts/FontDecode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ui_web::text {

using family_resolution::FaceQuery;
using font_families::CssGeneric;
using web_font_registry::WebFace;
using web_font_registry::WebVisibility;

namespace {

constexpr uint64_t kWebDecodedBudget = 33554432; // distinct decoded buffers, 32 MiB

bool finitePair(std::pair<float, float> p) {
    return std::isfinite(p.first) && std::isfinite(p.second) && p.first <= p.second;
}

// Checks one declaration before it may enter the store. Later code relies on the finite, ordered
// ranges. An empty list of code point ranges passes, but inUnicodeRanges then accepts no non-empty
// cluster.
bool validDescriptor(const web_fonts::FaceDescriptor& d) {
    if (d.id.empty() || d.family.empty() || d.style > 2)
        return false;
    if (!finitePair(d.weight) || !finitePair(d.stretch) || !finitePair(d.oblique))
        return false;
    if (d.weight.first < 1 || d.weight.second > 1000)
        return false;
    if (d.stretch.first < 0)
        return false;
    if (d.oblique.first < -90 || d.oblique.second > 90)
        return false;
    for (auto [first, last] : d.unicode)
        if (first > last || last > 0x10FFFF)
            return false;
    return true;
}

// Compares the handles first, so the contents are read only when two separate buffers meet. Null
// equals nothing but null.
bool sameBytes(const platform_fonts::FontBytes& a, const platform_fonts::FontBytes& b) {
    if (!a || !b)
        return !a && !b;
    return a == b || *a == *b;
}

// The whole cluster must lie inside the declared ranges, so a base letter inside and its mark
// outside rule the face out. Ill-formed bytes are tested as U+FFFD, and an empty cluster passes.
bool inUnicodeRanges(const web_fonts::FaceDescriptor& d, std::string_view cluster) {
    for (char32_t c : detail::codePoints(cluster)) {
        bool inside = false;
        for (auto [first, last] : d.unicode)
            if (c >= first && c <= last) {
                inside = true;
                break;
            }
        if (!inside)
            return false;
    }
    return true;
}

// CSS takes as primary font the first available one whose declared ranges include the space,
// U+0020; primaryWebFamily asks for that here.
bool coversSpace(const web_fonts::FaceDescriptor& d) {
    for (auto [first, last] : d.unicode)
        if (first <= 0x20 && 0x20 <= last)
            return true;
    return false;
}

// Cache keys hold the bits of a float rather than its value, because NaN does not equal itself and
// would break the ordering of a key. 0 and -0 become different keys, which costs no more than a
// second entry.
uint32_t registryBits(float v) {
    return std::bit_cast<uint32_t>(v);
}

} // namespace

namespace web_font_registry {

// Tells whether text waiting for this face is still invisible. With `block` and a load begun at 0
// s, it is hidden at 2.9 s and no longer at 3 s. A face that has bytes, has failed or was not yet
// asked for does not block.
bool WebFace::displayBlocked(const WebFace& face, Instant now) {
    Instant period{};
    const auto& display = face.descriptor.display;
    if (display == "block")
        period = std::chrono::seconds(3);
    else if (display == "fallback" || display == "optional")
        period = std::chrono::milliseconds(100);
    else
        return false;
    if (face.bytes || face.failed || !face.loadStarted)
        return false;
    // An instant before the load start counts as no time passed, so the face stays blocked instead
    // of giving a negative duration.
    Instant elapsed = now > *face.loadStarted ? now - *face.loadStarted : Instant{0};
    return elapsed < period;
}

// Presents a web face as a system face, so that the same matching functions serve both. `path`
// carries the descriptor's id, which is how the callers get from a chosen candidate back to its
// web face.
SystemFace WebFace::matchingFace(const WebFace& face) {
    SystemFace record;
    const auto& d = face.descriptor;
    record.family = d.family;
    record.path = d.id;
    record.familyNames = {d.family};
    record.weight = {d.weight.first, d.weight.second};
    record.width = {d.stretch.first, d.stretch.second};
    record.obliqueAngle = {d.oblique.first, d.oblique.second};
    record.italicAxis = {0, 0};
    record.style = d.style == 1 ? 1 : d.style == 2 ? 2 : 0;
    // Axes are known only once bytes have arrived. Until then the face is matched by its declared
    // ranges alone.
    if (face.bytes)
        if (auto opened = platform_fonts::FontFace::open(*face.bytes, 0))
            record.axes = opened->variationAxes();
    return record;
}

// `hidden` must be sorted and free of overlaps, since the first range that ends after `start`
// settles the question. With 5 to 9 hidden, 0 to 5 is not touched, but 0 to 6 is not ready.
// Clusters whose list of wanted faces is empty do not hold anything up.
bool WebVisibility::readyFor(size_t start, size_t end) const {
    for (const auto& h : hidden)
        if (h.second > start) {
            if (h.first < end)
                return false;
            break;
        }
    for (const auto& p : pending)
        if (!p.ids.empty() && p.start < end && p.end > start)
            return false;
    return true;
}

} // namespace web_font_registry

const std::vector<WebFace>& FontStore::webFaces() const {
    return s_->webFaces;
}

std::vector<web_fonts::FaceDescriptor> FontStore::webDescriptors() const {
    std::vector<web_fonts::FaceDescriptor> out;
    for (const auto& f : s_->webFaces)
        out.push_back(f.descriptor);
    return out;
}

// Replaces the declared faces, keeping the loading state of those whose descriptor is unchanged,
// even if they moved in the list. A list that is too long, holds an invalid descriptor or repeats
// an id is refused before the store is touched.
bool FontStore::reconcileWebFaces(std::vector<web_fonts::FaceDescriptor> descriptors) {
    if (descriptors.size() > 128)
        return false;
    std::set<std::string> ids;
    for (const auto& d : descriptors)
        if (!validDescriptor(d) || !ids.insert(d.id).second)
            return false;
    // Order counts in this comparison, because matching walks the faces from the last declared to
    // the first; a mere reordering can change which one wins.
    bool same = descriptors.size() == s_->webFaces.size();
    for (size_t i = 0; same && i < descriptors.size(); ++i)
        same = descriptors[i] == s_->webFaces[i].descriptor;
    std::vector<WebFace> old = std::move(s_->webFaces);
    std::vector<bool> moved(old.size(), false);
    std::vector<WebFace> next;
    for (auto& d : descriptors) {
        bool found = false;
        for (size_t i = 0; i < old.size(); ++i) {
            // The flag is tested first, so a face already moved out is not compared again.
            if (moved[i] || !(old[i].descriptor == d))
                continue;
            moved[i] = true;
            next.push_back(std::move(old[i]));
            found = true;
            break;
        }
        if (!found)
            next.push_back(WebFace{std::move(d)});
    }
    s_->webFaces = std::move(next);
    // Faces left behind lose their registration now. Inside a transaction that waits, since ending
    // it without keeping the changes brings the old faces back with their registrations.
    for (size_t i = 0; i < old.size(); ++i)
        if (!moved[i] && old[i].registration && !s_->transaction)
            removePrivateFace(*old[i].registration, false, false);
    // An id that is no longer declared must not be asked for any more.
    std::erase_if(s_->demandedFaces, [&](const std::string& id) { return !ids.count(id); });
    if (!same)
        bumpGenerations();
    return true;
}

// Decodes downloaded data and attaches it to the face, without registering it; commitWebFace does
// that. A face that already has bytes succeeds at once and the new data is ignored.
bool FontStore::prepareWebFace(std::string_view id, std::span<const uint8_t> data) {
    auto it = std::find_if(s_->webFaces.begin(), s_->webFaces.end(),
                           [&](const WebFace& f) { return f.descriptor.id == id; });
    if (it == s_->webFaces.end())
        return false;
    if (it->bytes)
        return true;
    std::vector<platform_fonts::FontBytes> held;
    uint64_t total = 0;
    for (const auto& f : s_->webFaces)
        if (f.bytes && std::find(held.begin(), held.end(), f.bytes) == held.end()) {
            held.push_back(f.bytes);
            total += f.bytes->size();
        }
    // The test keeps the unsigned subtraction from wrapping round when more than the budget is
    // held.
    uint64_t remaining = total > kWebDecodedBudget ? 0 : kWebDecodedBudget - total;
    auto decoded = web_fonts::decodeWebFont(data);
    if (std::holds_alternative<std::string>(decoded))
        return false;
    auto& sfnt = std::get<std::vector<uint8_t>>(decoded);
    platform_fonts::FontBytes buffer;
    // Equal contents reuse the buffer already held. Such a face needs no room: with 31 MiB held, a
    // copy of a held 5 MiB font is accepted, while a new one of that size is refused.
    for (const auto& h : held)
        if (h->size() == sfnt.size() && *h == sfnt)
            buffer = h;
    if (!buffer) {
        if (sfnt.size() > remaining)
            return false;
        buffer = platform_fonts::fontBytes(std::move(sfnt));
    }
    it->bytes = std::move(buffer);
    // matchingFace can now report axes for this face, so answers worked out without them are out
    // of date.
    clearFontCaches();
    return true;
}

// Makes a prepared face usable by registering it under a private name. Calling it again for a
// registered face succeeds without effect. A refusal or a failed registration drops the bytes,
// which gives their share of the budget back.
bool FontStore::commitWebFace(std::string_view id) {
    auto it = std::find_if(s_->webFaces.begin(), s_->webFaces.end(),
                           [&](const WebFace& f) { return f.descriptor.id == id; });
    if (it == s_->webFaces.end())
        return false;
    if (it->registration)
        return true;
    const auto& d = it->descriptor;
    Instant now = s_->now();
    // A face that came too late must not replace text already shown in a fallback. `optional` is
    // refused once recordWebVisibility has marked it missed; `fallback` has its 100 ms block
    // period plus 3 s, so a face wanted at 0 s is refused from 3.1 s on.
    bool refused = (d.display == "optional" && it->missed) ||
                   (d.display == "fallback" && it->loadStarted &&
                    now - *it->loadStarted >= std::chrono::seconds(3) + std::chrono::milliseconds(100));
    if (refused) {
        it->bytes.reset();
        clearFontCaches();
        return false;
    }
    if (!it->bytes)
        return false;
    FaceInfoOverride info;
    // The declared stretch is a percentage and becomes a ratio, 75 giving 0.75. For weight and
    // stretch the lower ends of the ranges are registered; matchWebCluster reports those same ends
    // for a weight within the declared range.
    info.stretchRatio = d.stretch.first / 100;
    info.weight = d.weight.first;
    info.style = d.style == 1 ? 1 : d.style == 2 ? 2 : 0;
    info.obliqueAngle = d.style == 2 ? d.oblique.first : 0;
    auto name = registerPrivateFaceWithInfo(it->bytes, info);
    // Registration may have touched the face list's storage only through caches; find it again.
    it = std::find_if(s_->webFaces.begin(), s_->webFaces.end(),
                      [&](const WebFace& f) { return f.descriptor.id == id; });
    if (!name) {
        it->bytes.reset();
        clearFontCaches();
        return false;
    }
    it->registration = *name;
    bumpGenerations();
    return true;
}

// Marks the face failed and drops what it held. Matching passes over it from then on, so the text
// settles on a fallback. Repeating the call for a face already emptied still returns true but
// changes no generation.
bool FontStore::markWebFaceFailed(std::string_view id) {
    auto it = std::find_if(s_->webFaces.begin(), s_->webFaces.end(),
                           [&](const WebFace& f) { return f.descriptor.id == id; });
    if (it == s_->webFaces.end())
        return false;
    // Must be worked out before the fields below are cleared.
    bool changed = !it->failed || it->bytes || it->registration;
    it->failed = true;
    it->bytes.reset();
    auto registration = std::move(it->registration);
    // Moving from an optional leaves it engaged, so it has to be reset as well.
    it->registration.reset();
    // An open transaction may yet restore the old face with this registration, so its removal is
    // left to the end of the transaction.
    if (!s_->transaction && registration)
        removePrivateFace(*registration, false, false);
    if (changed)
        bumpGenerations();
    return true;
}

// Copies the faces and the demand state so that endWebFontTransaction can bring them back.
// Transactions do not nest: a second begin is refused and leaves the first snapshot as it is.
bool FontStore::beginWebFontTransaction() {
    if (s_->transaction)
        return false;
    s_->transaction = WebFontTransaction{s_->webFaces, s_->clusterDemands, s_->demandedFaces,
                                         s_->demandGeneration, s_->clusterBlocked};
    return true;
}

// Ends the transaction, either keeping the changes or returning to the snapshot. Registrations
// whose removal was put off meanwhile are settled here.
bool FontStore::endWebFontTransaction(bool keep) {
    if (!s_->transaction)
        return false;
    WebFontTransaction snapshot = std::move(*s_->transaction);
    s_->transaction.reset();
    // The snapshot and the current list are copies of one another at first and can name the same
    // registration. One may be removed only if the surviving list no longer holds it.
    auto heldBy = [](const std::vector<WebFace>& faces, const std::string& name) {
        return std::any_of(faces.begin(), faces.end(),
                           [&](const WebFace& f) { return f.registration == name; });
    };
    if (keep) {
        // The current list survives, so what only the snapshot still names goes away.
        for (const auto& f : snapshot.faces)
            if (f.registration && !heldBy(s_->webFaces, *f.registration))
                removePrivateFace(*f.registration, false, false);
        return true;
    }
    // Finds out whether going back alters anything, so that a transaction without effect does not
    // invalidate cached results. This has to come before the moves below, which empty both sides.
    bool unchanged = snapshot.faces.size() == s_->webFaces.size();
    for (size_t i = 0; unchanged && i < snapshot.faces.size(); ++i) {
        const auto& a = snapshot.faces[i];
        const auto& b = s_->webFaces[i];
        unchanged = a.failed == b.failed && a.missed == b.missed && a.blocked == b.blocked &&
                    a.descriptor == b.descriptor && sameBytes(a.bytes, b.bytes) &&
                    a.registration == b.registration && a.loadStarted == b.loadStarted;
    }
    unchanged = unchanged && snapshot.demandedFaces.size() == s_->demandedFaces.size() &&
                std::all_of(s_->demandedFaces.begin(), s_->demandedFaces.end(),
                            [&](const std::string& id) { return snapshot.demandedFaces.count(id) > 0; }) &&
                snapshot.demandGeneration == s_->demandGeneration &&
                snapshot.clusterBlocked == s_->clusterBlocked &&
                snapshot.clusterDemands == s_->clusterDemands;
    // The list being dropped is kept aside until the snapshot is back in place, because heldBy
    // must look at the restored faces to tell which registrations were new.
    std::vector<WebFace> discarded = std::move(s_->webFaces);
    s_->demandedFaces = std::move(snapshot.demandedFaces);
    s_->demandGeneration = snapshot.demandGeneration;
    s_->clusterBlocked = snapshot.clusterBlocked;
    s_->clusterDemands = std::move(snapshot.clusterDemands);
    s_->webFaces = std::move(snapshot.faces);
    for (const auto& f : discarded)
        if (f.registration && !heldBy(s_->webFaces, *f.registration))
            removePrivateFace(*f.registration, false, false);
    // A restored registration that was removed meanwhile (a dropped face inside the transaction is
    // removed only at its end, so this holds only for registrations the collection still has).
    for (auto& f : s_->webFaces)
        if (f.registration && !isPrivateRegistration(*f.registration))
            f.registration.reset();
    if (!unchanged)
        bumpGenerations();
    return true;
}

// Counts a buffer shared by several faces once and returns twice the sum: two faces sharing 1 MiB
// report 2 MiB.
uint64_t FontStore::webFontMemory() const {
    std::vector<platform_fonts::FontBytes> held;
    uint64_t total = 0;
    auto consider = [&](const std::vector<WebFace>& faces) {
        for (const auto& f : faces)
            if (f.bytes && std::find(held.begin(), held.end(), f.bytes) == held.end()) {
                held.push_back(f.bytes);
                total += f.bytes->size();
            }
    };
    consider(s_->webFaces);
    return 2 * total;
}

std::string FontStore::demandsJson() const {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : s_->demandedFaces)
        ids.push_back(id); // std::set orders by bytes
    // Ill-formed UTF-8 in an id is written as U+FFFD; the default handler would throw. The -1
    // gives JSON without line breaks.
    return ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Does not start the loads anew. matchWebCluster inserts an id only when it first sets
// `loadStarted`, so a face already asked for does not come back into this set.
void FontStore::clearDemands() {
    s_->demandedFaces.clear();
}

// Belongs to the latest webClusterAt call; the next one clears the list behind this reference, so
// copy it to keep it.
const std::vector<std::string>& FontStore::clusterDemands() const {
    return s_->clusterDemands;
}
bool FontStore::clusterBlocked() const {
    return s_->clusterBlocked;
}

// --- Primary web face.

std::optional<std::string> FontStore::primaryWebFamily(std::string_view familyText, const RunStyle& style) {
    // Gives the registered name of the web face that acts as primary font. The result is empty
    // when a usable system family comes earlier in the list or no web face is ready.
    if (!hasWebFamily(familyText))
        return std::nullopt;
    auto query = FaceQuery::fromRunStyle(style);
    font_families::FaceQuery q{query.style, query.obliqueAngle, query.weight, query.stretch};
    auto list = font_families::parseFamilyList(web_fonts::familyScopes(familyText).second);
    if (!list)
        return std::nullopt;
    // Narrows the candidates as CSS font matching does, by width, then style, then weight, and of
    // the rest takes the first whose declared ranges include the space. The result is an index
    // into the vector passed in.
    auto matchWithCoverage = [&](const std::vector<SystemFace>& candidates) -> std::optional<size_t> {
        if (std::isnan(q.weight) || !std::isfinite(q.stretch) ||
            (q.style == 2 && !std::isfinite(q.obliqueAngle)))
            return std::nullopt;
        std::vector<const SystemFace*> all;
        for (const auto& c : candidates)
            all.push_back(&c);
        if (all.empty())
            return std::nullopt;
        // One width is settled on first, and every face whose range contains it stays in the
        // running, so several variable faces can go on to the style step.
        float x = font_families::closestWidth(all, q.stretch);
        std::vector<const SystemFace*> kept;
        for (const auto* c : all)
            if (c->width.contains(x))
                kept.push_back(c);
        if (kept.empty())
            return std::nullopt;
        auto best = font_families::styleRank(*kept[0], q.style, q.obliqueAngle);
        for (const auto* c : kept) {
            auto r = font_families::styleRank(*c, q.style, q.obliqueAngle);
            if (r.betterThan(best))
                best = r;
        }
        std::erase_if(kept, [&](const SystemFace* c) {
            return !(font_families::styleRank(*c, q.style, q.obliqueAngle) == best);
        });
        if (kept.empty())
            return std::nullopt;
        float w = font_families::closestWeight(kept, q.weight);
        for (const auto* c : kept) {
            if (!c->weight.contains(w))
                continue;
            // The pointers in `kept` lead into `candidates`, so their distance from its start is
            // the index.
            for (const auto& f : s_->webFaces)
                if (f.descriptor.id == c->path && coversSpace(f.descriptor))
                    return size_t(c - candidates.data());
        }
        return std::nullopt;
    };
    for (const auto& family : *list) {
        if (!family.isGeneric() && namesDeclaredWebFamily(family.name(), familyText)) {
            int64_t scope = webFamilyScope(family.name(), familyText);
            std::vector<SystemFace> candidates;
            // Walking backwards puts the later declaration first, and so it wins between otherwise
            // equal faces.
            for (auto it = s_->webFaces.rbegin(); it != s_->webFaces.rend(); ++it)
                if (it->descriptor.scope == scope && !it->failed &&
                    platform_fonts::familyNamesEqual(it->descriptor.family, family.name()))
                    candidates.push_back(WebFace::matchingFace(*it));
            // This first pass looks at the declarations, loaded or not: a family whose best match
            // does not include the space is passed over.
            if (!matchWithCoverage(candidates))
                continue;
            // The second pass allows registered faces only.
            std::vector<SystemFace> activeCandidates;
            for (const auto& c : candidates)
                for (const auto& f : s_->webFaces)
                    if (f.descriptor.id == c.path && f.registration)
                        activeCandidates.push_back(c);
            auto chosen = matchWithCoverage(activeCandidates);
            // When no registered match includes the space, the best registered match serves,
            // whatever its ranges.
            if (!chosen)
                chosen = font_families::matchFaceIndex(activeCandidates, q);
            // Nothing of this family is registered yet, so the next family gets its turn.
            if (!chosen)
                continue;
            for (const auto& f : s_->webFaces)
                if (f.descriptor.id == activeCandidates[*chosen].path)
                    return f.registration;
            return std::nullopt;
        }
        ResolvedStack alone;
        appendFamilyEntry(alone, family, query);
        // A system family that really opens takes the primary place, and web families after it no
        // longer matter.
        for (const auto& entry : alone.entries) {
            const auto* face = s_->collection.query(entry.family, q);
            if (face && platform_fonts::FontFace::open(*face->bytes, face->index)) {
                if (!entry.family.isGeneric())
                    touchPrivateFace(entry.family.name());
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// --- Web cluster matching.

std::optional<ClusterFace> FontStore::webClusterAt(std::string_view familyText, const RunStyle& style,
                                                   std::string_view cluster, Instant now) {
    // Cleared ahead of the early returns, so that clusterDemands and clusterBlocked do not repeat
    // the previous cluster's answer.
    s_->clusterDemands.clear();
    s_->clusterBlocked = false;
    if (!hasWebFamily(familyText))
        return std::nullopt;
    // With the resolution generation in the key, results from before a change are no longer found.
    WebClusterKey key{
        std::string(familyText),  std::string(cluster),    registryBits(style.weight), registryBits(style.stretch),
        registryBits(style.obliqueAngle), registryBits(style.opticalSize), style.style,        s_->resolutionGeneration};
    // Returning without demands is right here, because a result is stored only if it had none and
    // was not blocked.
    if (auto it = s_->webClusterCache.entries.find(key); it != s_->webClusterCache.entries.end())
        return it->second.first;
    bool cacheable = true;
    uint64_t generation = s_->resolutionGeneration;
    auto result = matchWebCluster(familyText, style, cluster, now, cacheable);
    // A result that depends on a load or on the clock must be worked out again. The generation is
    // compared too: if it moved during matching, the key names a state that has passed.
    if (cacheable && s_->clusterDemands.empty() && !s_->clusterBlocked &&
        s_->resolutionGeneration == generation) {
        uint64_t charge = 144 + familyText.size() + cluster.size();
        if (result)
            charge += result->family.text().size() + 8 * result->shape.variations.size();
        s_->webClusterCache.insert(std::move(key), result, charge, 1024, 262144);
    }
    return result;
}

// Walks the families in order and returns the first web face that can draw the cluster. It returns
// nothing as soon as an earlier system family covers the cluster, which leaves the choice to the
// caller's ordinary stack. Faces still loading are noted as wanted and passed over, so one call
// can ask for faces of several families. `cacheable` is cleared whenever the answer may change
// with time or with a load.
std::optional<ClusterFace> FontStore::matchWebCluster(std::string_view familyText, const RunStyle& style,
                                                      std::string_view cluster, Instant now,
                                                      bool& cacheable) {
    // A weight of 0 becomes 1 and 1200 becomes 1000. NaN is passed on unclamped so that `skipWeb`
    // catches it.
    float weight = std::isnan(style.weight) ? style.weight : std::clamp(style.weight, 1.0f, 1000.0f);
    uint32_t kind = style.style;
    // The angle counts for oblique text only; setting it to 0 otherwise keeps a stray NaN from
    // ruling out the web faces.
    float oblique = kind == 2 ? style.obliqueAngle : 0;
    bool skipWeb =
        std::isnan(weight) || !std::isfinite(style.stretch) || (kind == 2 && !std::isfinite(oblique));
    font_families::FaceQuery q{kind, oblique, weight, style.stretch};

    // The walk list of the family text.
    std::shared_ptr<const std::vector<WebWalkFamily>> walk;
    // The key is the family text alone, without a generation, while the list holds copies of face
    // data. A change to the faces therefore has to empty this cache.
    std::string walkKey(familyText);
    if (auto it = s_->webWalkCache.find(walkKey); it != s_->webWalkCache.end()) {
        walk = it->second.first;
    } else {
        auto items = std::make_shared<std::vector<WebWalkFamily>>();
        auto list = font_families::parseFamilyList(web_fonts::familyScopes(familyText).second);
        uint64_t charge = 24 + familyText.size();
        // Family text that does not parse gives an empty walk, and that is cached too.
        for (const auto& f : list.value_or(std::vector<FamilySpec>{})) {
            charge += 32;
            WebWalkFamily item;
            if (f.isGeneric() || !namesDeclaredWebFamily(f.name(), familyText)) {
                item.system = f;
                if (!f.isGeneric())
                    charge += f.name().size();
            } else {
                item.web = true;
                int64_t scope = webFamilyScope(f.name(), familyText);
                for (auto it = s_->webFaces.rbegin(); it != s_->webFaces.rend(); ++it)
                    if (it->descriptor.scope == scope && !it->failed &&
                        platform_fonts::familyNamesEqual(it->descriptor.family, f.name())) {
                        item.candidates.push_back(WebFace::matchingFace(*it));
                        const auto& c = item.candidates.back();
                        charge +=
                            168 + c.family.size() + c.path.size() + 24 + c.family.size() + 12 * c.axes.size();
                    }
            }
            items->push_back(std::move(item));
        }
        walk = items;
        // A list larger than the whole budget is used once but not stored. When a new one does not
        // fit, the entire cache is emptied instead of a single entry; `walk` shares ownership, so
        // a list in use outlives that.
        if (charge <= 262144) {
            if (s_->webWalkCache.size() >= 128 || s_->webWalkBytes + charge > 262144) {
                s_->webWalkCache.clear();
                s_->webWalkBytes = 0;
            }
            s_->webWalkCache[walkKey] = {walk, charge};
            s_->webWalkBytes += charge;
        }
    }

    for (const auto& item : *walk) {
        if (item.web) {
            // An unusable style rules out the web families only; the system families in the list
            // are still tried.
            if (skipWeb || item.candidates.empty())
                continue;
            std::vector<const SystemFace*> all;
            for (const auto& c : item.candidates)
                all.push_back(&c);
            float x = font_families::closestWidth(all, q.stretch);
            std::vector<const SystemFace*> kept;
            for (const auto* c : all)
                if (c->width.contains(x))
                    kept.push_back(c);
            if (kept.empty())
                continue;
            auto best = font_families::styleRank(*kept[0], q.style, q.obliqueAngle);
            for (const auto* c : kept) {
                auto r = font_families::styleRank(*c, q.style, q.obliqueAngle);
                if (r.betterThan(best))
                    best = r;
            }
            std::erase_if(kept, [&](const SystemFace* c) {
                return !(font_families::styleRank(*c, q.style, q.obliqueAngle) == best);
            });
            float w = font_families::closestWeight(kept, q.weight);
            const SystemFace* chosen = nullptr;
            WebFace* chosenFace = nullptr;
            // Among faces of the chosen weight the first that suits the cluster wins, which is how
            // a family split over several code point ranges finds the right part.
            for (const auto* c : kept) {
                if (!c->weight.contains(w))
                    continue;
                auto face = std::find_if(s_->webFaces.begin(), s_->webFaces.end(),
                                         [&](const WebFace& f) { return f.descriptor.id == c->path; });
                if (face == s_->webFaces.end())
                    continue;
                if (!inUnicodeRanges(face->descriptor, cluster))
                    continue;
                // Once registered, a face must really have the glyphs. Before that the declared
                // ranges are all there is to go by, so the face is picked and asked for below.
                if (face->registration && !(face->bytes && faceCovers(*face->bytes, 0, cluster)))
                    continue;
                chosen = c;
                chosenFace = &*face;
                break;
            }
            if (!chosen)
                continue;
            // Sets the axes for the request: italic, slant, width and weight follow the match, and
            // other axes keep the settings they had.
            std::vector<platform_fonts::Variation> settings = chosen->variations;
            for (const auto& axis : chosen->axes) {
                std::optional<float> value;
                platform_fonts::FloatRange o = chosen->obliqueAngle;
                if (axis.tag == platform_fonts::kTagItal)
                    value = kind == 1 ? 1.0f : kind == 2 ? (chosen->style == 1 ? 1.0f : 0.0f) : 0.0f;
                if (axis.tag == platform_fonts::kTagSlnt) {
                    if (kind == 1 && chosen->style == 2)
                        value = o.valid() ? -std::min(o.high, std::max(o.low, 11.0f)) : -11.0f;
                    else if (kind == 2 && chosen->style == 2)
                        value = o.valid() ? -std::min(o.high, std::max(o.low, oblique)) : -oblique;
                    else
                        value = 0;
                }
                if (axis.tag == platform_fonts::kTagWdth)
                    value = x;
                if (axis.tag == platform_fonts::kTagWght)
                    value = w;
                if (!value)
                    continue;
                // The new value replaces an earlier setting of the same axis, so a tag does not
                // appear twice.
                std::erase_if(settings,
                              [&](const platform_fonts::Variation& v) { return v.tag == axis.tag; });
                float v = *value;
                // std::clamp needs ordered limits, so an axis with broken ones is left unclamped.
                if (std::isfinite(axis.minimum) && std::isfinite(axis.maximum) &&
                    axis.minimum <= axis.maximum)
                    v = std::clamp(v, axis.minimum, axis.maximum);
                settings.push_back({axis.tag, v});
            }
            if (!chosenFace->active()) {
                cacheable = false;
                if (!chosenFace->bytes && !chosenFace->failed) {
                    // The first request starts the face's clock and puts it among the demanded
                    // faces; later ones leave both alone. The counter wraps below 2^31 and so fits
                    // a signed 32-bit integer.
                    if (!chosenFace->loadStarted) {
                        chosenFace->loadStarted = now;
                        s_->demandedFaces.insert(chosenFace->descriptor.id);
                        s_->demandGeneration = (s_->demandGeneration + 1) % (1u << 31);
                    }
                    // Asked after the start time is set, as a face without one does not count as
                    // blocked.
                    if (WebFace::displayBlocked(*chosenFace, now))
                        s_->clusterBlocked = true;
                    s_->clusterDemands.push_back(chosenFace->descriptor.id);
                }
                // The search goes on to the next family, which can supply the glyphs shown
                // meanwhile.
                continue;
            }
            if (!faceCovers(*chosenFace->bytes, 0, cluster))
                continue;
            ClusterFace out;
            out.family = font_families::namedFamily(*chosenFace->registration);
            out.shape.variations = runVariations(std::move(settings), chosen->axes, style.opticalSize);
            const auto& d = chosenFace->descriptor;
            // A weight within the declared range is reported as its lower end, the weight
            // commitWebFace registered: 700 asked of a face declared 100 to 900 gives 100, while
            // the variation settings carry the real weight.
            float adjustedWeight =
                (weight >= d.weight.first && weight <= d.weight.second) ? d.weight.first : weight;
            out.shape.adjusted = std::pair{adjustedWeight, d.stretch.first};
            out.fromWebFace = true;
            return out;
        }
        WebSystemKey key{item.system,         s_->resolutionGeneration, registryBits(style.weight),
                         registryBits(style.stretch), registryBits(style.obliqueAngle), registryBits(style.opticalSize),
                         style.style};
        SharedStack stack;
        if (auto it = s_->webSystemCache.entries.find(key); it != s_->webSystemCache.entries.end()) {
            const auto& cached = it->second.first;
            // A stack whose retry instant has come is resolved anew instead of being reused.
            if (!(cached->deadline && *cached->deadline <= now))
                stack = cached;
        }
        if (!stack) {
            uint64_t generation = s_->resolutionGeneration;
            ResolvedStack alone;
            appendFamilyEntry(alone, item.system, FaceQuery::fromRunStyle(style));
            if (alone.deadline)
                foldEarliestRetry(*alone.deadline);
            stack = std::make_shared<const ResolvedStack>(std::move(alone));
            // If resolving moved the generation, `key` names the old one, so the stack is used but
            // not stored.
            if (s_->resolutionGeneration == generation) {
                uint64_t charge = 80 + stack->primaryFamily.size();
                for (const auto& e : stack->entries)
                    charge += e.family.text().size() + 8 * e.shape.variations.size();
                s_->webSystemCache.insert(key, stack, charge, 128, 131072);
            }
        }
        // The stack may turn out differently after its retry instant without a new generation, so
        // the cluster's result must not outlive this call.
        if (stack->deadline)
            cacheable = false;
        // A covering system family ends the walk, since a web family later in the list must not
        // overtake it. The empty result sends the caller to the system stack.
        if (!stack->entries.empty() && firstCovering(*stack, cluster, style))
            return std::nullopt;
    }
    return std::nullopt;
}

// --- Visibility.

void FontStore::refreshBlockFlags(Instant now) {
    // A block period ends by the clock alone, without an event. This comparison with the stored
    // flag turns that into a new epoch and generation, so that cached visibility and matches are
    // dropped.
    bool changed = false;
    for (auto& face : s_->webFaces) {
        bool blocked = WebFace::displayBlocked(face, now);
        if (blocked != face.blocked) {
            face.blocked = blocked;
            changed = true;
        }
    }
    if (changed) {
        ++s_->visibilityEpoch;
        bumpGenerations();
    }
}

void FontStore::collectWebVisibility(std::string_view text, std::string_view familyText,
                                     const RunStyle& style, size_t offset, WebVisibility& visibility,
                                     Instant now) {
    if (!hasWebFamily(familyText))
        return;
    for (auto [start, end] : s_->clusterSplitter(text)) {
        // Called for its side effects: the demands and the blocked flag it leaves in the state are
        // read at once, before the next cluster overwrites them. `offset` turns positions within
        // this piece into positions in the whole text.
        webClusterAt(familyText, style, text.substr(start, end - start), now);
        visibility.pending.push_back({start + offset, end + offset, s_->clusterDemands});
        if (s_->clusterBlocked)
            visibility.hidden.push_back({start + offset, end + offset});
    }
}

WebVisibility FontStore::webVisibility(std::string_view text, std::string_view familyText,
                                       const RunStyle& style) {
    // Without web faces nothing is hidden or pending and no block flag can change: the clock read
    // was most of a repeated canvas measure's call into the font store.
    if (s_->webFaces.empty())
        return {};
    Instant now = s_->now();
    WebVisibility visibility;
    collectWebVisibility(text, familyText, style, 0, visibility, now);
    visibility.hidden = coalesceRanges(std::move(visibility.hidden));
    // Text hidden from end to end cannot be widened, so the callback is skipped.
    bool whole = visibility.hidden.size() == 1 && visibility.hidden[0] == ByteRange{0, text.size()};
    if (!visibility.hidden.empty() && !whole && s_->hiddenWidener) {
        auto widened = s_->hiddenWidener(text, familyText, style, visibility.hidden);
        // An empty answer from the callback leaves the ranges as they were.
        if (!widened.empty())
            visibility.hidden = coalesceRanges(std::move(widened));
    }
    // The ranges are final by now. Recording earlier would mark faces as missed for text that the
    // widening has just hidden.
    recordWebVisibility(visibility, 0, text.size());
    refreshBlockFlags(now);
    return visibility;
}

std::vector<ByteRange> FontStore::webHiddenRanges(std::string_view text, std::string_view familyText,
                                                  const RunStyle& style) {
    return webVisibility(text, familyText, style).hidden;
}

// Marks the faces that were still wanted when their text was shown in a fallback; commitWebFace
// refuses an `optional` face for that reason. The early exit relies on the records being ordered
// by position.
void FontStore::recordWebVisibility(const WebVisibility& visibility, size_t start, size_t end) {
    for (const auto& record : visibility.pending) {
        if (record.end <= start)
            continue;
        if (record.start >= end)
            break;
        bool hidden = false;
        // The hidden ranges are sorted, so the first that ends beyond the record's start decides.
        for (const auto& h : visibility.hidden)
            if (h.second > record.start) {
                hidden = h.first < record.end;
                break;
            }
        // Hidden text has not been seen in a fallback, so its faces have missed nothing.
        if (hidden)
            continue;
        for (const auto& id : record.ids) {
            auto face = std::find_if(s_->webFaces.begin(), s_->webFaces.end(),
                                     [&](const WebFace& f) { return f.descriptor.id == id; });
            if (face != s_->webFaces.end())
                face->missed = true;
        }
    }
}

// Works out visibility for a laid-out paragraph and keeps the latest result only. It is reused
// while the layout identity and the visibility epoch stay the same, so two paragraphs asked for in
// turn replace each other's entry.
std::shared_ptr<const WebVisibility>
FontStore::paragraphWebVisibility(const void* layoutIdentity, std::string_view text,
                                  const std::vector<ParagraphSpan>& spans,
                                  const std::vector<ByteRange>& shapedClusters, Instant now) {
    // Comes before the cache check, because an expired block period raises the epoch and must make
    // the stored result unusable.
    refreshBlockFlags(now);
    if (s_->paragraphVisibility && s_->paragraphVisibility->layout == layoutIdentity &&
        s_->paragraphVisibility->epoch == s_->visibilityEpoch)
        return s_->paragraphVisibility->visibility;
    auto visibility = std::make_shared<WebVisibility>();
    for (const auto& span : spans) {
        // A span that is reversed or runs past the text is skipped, which keeps the substr below
        // within bounds.
        if (span.start > span.end || span.end > text.size())
            continue;
        collectWebVisibility(text.substr(span.start, span.end - span.start), span.family, span.style,
                             span.start, *visibility, now);
    }
    auto hidden = coalesceRanges(std::move(visibility->hidden));
    std::vector<ByteRange> kept;
    if (!hidden.empty()) {
        // Glyphs can be hidden only by whole shaped clusters, so a cluster is taken in full if a
        // hidden range touches it: 3 to 4 hidden inside a ligature of 2 to 5 hides 2 to 5.
        for (const auto& cluster : shapedClusters)
            for (const auto& h : hidden)
                if (cluster.first < h.second && h.first < cluster.second) {
                    kept.push_back(cluster);
                    break;
                }
    }
    visibility->hidden = coalesceRanges(std::move(kept));
    // Collecting may have started loads and so set new block flags. The epoch has to settle before
    // it is stored with the result, or the next call would find it outdated.
    refreshBlockFlags(now);
    std::shared_ptr<const WebVisibility> shared = visibility;
    s_->paragraphVisibility = State::ParagraphVisibility{layoutIdentity, s_->visibilityEpoch, shared};
    return shared;
}

// --- Per-cluster fallback.

std::optional<ClusterFace> FontStore::resolveClusterFace(std::string_view familyText, const RunStyle& style,
                                                         std::string_view cluster,
                                                         Presentation presentation) {
    // Sources are tried in order of preference: web faces, the resolved family stack, known emoji
    // families for emoji presentation, and last the system resolver.
    if (auto web = webClusterAt(familyText, style, cluster, s_->now()))
        return web;
    auto shared = resolveStack(familyText, style);
    if (presentation == Presentation::Text || !shared->entries.empty()) {
        // A copy, because expandStack changes the stack while the resolved one is shared.
        ResolvedStack stack = *shared;
        while (true) {
            if (auto index = firstCovering(stack, cluster, style)) {
                bool emojiWanted = presentation == Presentation::Emoji;
                const auto& entry = stack.entries[*index];
                const auto* face = s_->collection.query(
                    entry.family, {style.style, style.obliqueAngle, style.weight, style.stretch});
                // For emoji presentation a covering face without colour glyphs is not good enough,
                // and the search moves on to the emoji families.
                if (!emojiWanted || (face && platform_fonts::faceHasColorSource(*face->bytes, face->index)))
                    return ClusterFace{entry.family, entry.shape, false};
                break;
            }
            // Grows the stack step by step and tries again; the loop ends when nothing more can be
            // added.
            if (!expandStack(stack, style))
                break;
        }
    }
    // Emoji families the collection knows, for emoji presentation.
    if (presentation == Presentation::Emoji) {
        for (const auto& name : emojiFamilyNames()) {
            const auto* face =
                s_->collection.query(font_families::namedFamily(name),
                                     {style.style, style.obliqueAngle, style.weight, style.stretch});
            if (face && faceCovers(*face->bytes, face->index, cluster))
                return ClusterFace{font_families::namedFamily(name), {}, false};
        }
    }
    // System fallback through the resolver, cached per cluster with its retry instant.
    auto key = FallbackKey::make(cluster, uint8_t(presentation), shared->primaryFamily,
                                 ResolvedStack::identity(shared->entries), style, s_->resolutionGeneration);
    Instant now = s_->now();
    // An entry without a retry instant holds for its generation. One with it is used until that
    // instant, after which the resolver is asked again.
    if (auto it = s_->fallbacks.entries.find(key); it != s_->fallbacks.entries.end())
        if (!it->second.first.retryAt || *it->second.first.retryAt > now)
            return it->second.first.face;
    std::optional<Instant> retry;
    std::optional<ClusterFace> found;
    std::set<platform_fonts::FaceKey> attempted;
    // Text presentation accepts faces without colour at once and makes a single pass. The others
    // ask for colour first and accept faces without it in a second pass.
    for (bool withoutColor : {presentation == Presentation::Text, true}) {
        platform_fonts::CandidateQuery query;
        query.text = std::string(cluster);
        query.family = shared->primaryFamily;
        query.weight = key.weightClass;
        query.stretch = style.stretch;
        query.style = style.style;
        query.obliqueAngle = style.obliqueAngle;
        query.acceptsFacesWithoutColor = withoutColor;
        auto result = s_->resolver->candidatesResult(query);
        if (result.failed()) {
            // A failed query may succeed later, so the earliest retry instant is kept and the
            // result expires then.
            Instant d = now + kRetryDelay;
            if (!retry || d < *retry)
                retry = d;
        }
        for (const auto& candidate : result.value.value_or(std::vector<SystemFaceCandidate>{})) {
            if (auto name = loadSystemFace(candidate, cluster, withoutColor, attempted, retry)) {
                auto loaded = s_->loadedSystemFaces.find(
                    {candidate.path, candidate.faceIndex, candidate.namedInstance});
                EntryShape shape;
                if (loaded != s_->loadedSystemFaces.end()) {
                    std::vector<SystemFace> one{loaded->second.description};
                    // Matching the loaded face alone gives the variation settings for this style;
                    // without a match the shape stays at its defaults.
                    if (auto matched = font_families::matchFace(
                            one, {style.style, style.obliqueAngle, style.weight, style.stretch}))
                        shape.variations = runVariations(matched->variations, loaded->second.description.axes,
                                                         style.opticalSize);
                }
                found = ClusterFace{font_families::namedFamily(*name), shape, false};
                break;
            }
        }
        if (found || withoutColor)
            break;
    }
    if (retry)
        foldEarliestRetry(*retry);
    uint64_t charge = 160 + cluster.size() + shared->primaryFamily.size();
    // Finding nothing is stored as well, so a cluster that no font covers does not send each call
    // to the resolver.
    s_->fallbacks.insert(std::move(key), FallbackResult{found, retry}, charge, 1024, 262144);
    return found;
}

} // namespace ui_web::text
