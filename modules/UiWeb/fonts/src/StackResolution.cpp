/*
 * Turns a CSS family list and a run style into an ordered stack of font entries, and finds which
 * entry of a stack covers a cluster. resolveStack is the way in: it resolves the list up to the
 * first family that yields an entry and leaves the rest pending, and expandStack later takes them
 * one at a time. System families are looked up through a discovery cache shared by the whole
 * process behind one mutex, then their files are read and registered as private faces. The other
 * state belongs to the store behind s_. A result that may change on a retry carries a deadline,
 * and a bump of the generation puts stacks and coverage kept under the old number out of use.
 */
#include "FontStoreState.h"
#include "UnicodeData.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace ui_web::text {

using family_resolution::FaceQuery;
using family_resolution::StackEntry;
using family_resolution::StackKey;
using font_families::CssGeneric;
using platform_fonts::FaceKey;

namespace {

// --- The process-wide discovery cache.

struct FamilyAnswer {
    // The list is shared and immutable, so a caller can go on reading its answer without the
    // mutex, even after the entry is evicted or purged.
    std::shared_ptr<const std::vector<SystemFace>> faces;
    std::optional<float> stretchOverride;
    std::optional<float> weightOverride;
};

// An entry is in one of two states: a loading marker with a token and no answer, or a finished
// answer with token 0. A finished entry without an expiry stays until it is purged or evicted. A
// higher access number means a more recent use.
template <typename Answer> struct LoadEntry {
    bool loading = false;
    uint64_t token = 0;
    std::shared_ptr<const Answer> answer;
    std::optional<Instant> expiry;
    uint64_t access = 0;
};

using FamilyMapKey = std::pair<uint64_t, std::string>;
using UiMapKey = std::tuple<uint64_t, uint32_t, uint32_t, uint8_t, uint32_t>;
using UiAnswer = std::optional<SystemFace>;

// One mutex guards both maps, and one condition variable serves all keys, so a wake-up may concern
// another key and a waiter has to look up its own again.
struct DiscoveryCache {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<FamilyMapKey, LoadEntry<FamilyAnswer>> families;
    std::map<UiMapKey, LoadEntry<UiAnswer>> systemUi;
};

std::atomic<uint64_t> nextLoadToken{0};
std::atomic<uint64_t> nextCacheAccess{0};
// Lets purgeDiscoveryKey return at once, without building the cache, when nothing has used it yet.
std::atomic<bool> discoveryCreated{false};

DiscoveryCache& discoveryCache() {
    static DiscoveryCache cache;
    discoveryCreated = true;
    return cache;
}

// Only family answers can count as empty here. A system-ui answer holding no face takes the
// general version and so gets no earlier eviction than one with a face.
template <typename Answer> bool emptyAnswer(const Answer&) {
    return false;
}
template <> bool emptyAnswer<FamilyAnswer>(const FamilyAnswer& a) {
    return !a.faces || a.faces->empty();
}

// Removes the loading marker and wakes the waiters when the asking thread leaves by an exception.
template <typename Map> struct LoadGuard {
    DiscoveryCache& cache;
    Map& map;
    typename Map::key_type key;
    uint64_t token;
    bool armed = true;
    ~LoadGuard() {
        if (!armed)
            return;
        std::lock_guard lock(cache.mutex);
        // Erases just the marker this load placed: a finished entry, or a marker with another
        // token under the same key, is left alone.
        if (auto it = map.find(key); it != map.end() && it->second.loading && it->second.token == token)
            map.erase(it);
        cache.changed.notify_all();
    }
};

// Returns the cached answer for a key, or runs ask to get it. One thread at a time asks for a
// given key while others wanting that key wait. The map must be one of the discovery cache's own,
// since its mutex is the one taken. If ask throws, the guard clears the marker and a waiter takes
// over the question.
template <typename Answer, typename Map, typename Ask>
std::pair<std::shared_ptr<const Answer>, std::optional<Instant>>
lookup(Map& map, const typename Map::key_type& key, size_t bound, Instant now, Ask ask) {
    auto& cache = discoveryCache();
    while (true) {
        std::unique_lock lock(cache.mutex);
        auto it = map.find(key);
        if (it != map.end() && it->second.loading) {
            // The wait releases the mutex, so iterators may be stale afterwards; the loop starts
            // over with a new find.
            cache.changed.wait(lock);
            continue;
        }
        if (it != map.end() && (!it->second.expiry || *it->second.expiry > now)) {
            it->second.access = ++nextCacheAccess;
            return {it->second.answer, it->second.expiry};
        }
        // Only a new key needs room, because an expired entry is overwritten in place. If all
        // entries are loading there is no victim, and the map grows past the bound rather than
        // block.
        if (it == map.end() && map.size() >= bound) {
            auto victim = map.end();
            for (auto e = map.begin(); e != map.end(); ++e) {
                // A loading entry has no answer to dereference below, and its thread still needs
                // to find its marker.
                if (e->second.loading)
                    continue;
                if (victim == map.end()) {
                    victim = e;
                    continue;
                }
                bool eEmpty = emptyAnswer(*e->second.answer), vEmpty = emptyAnswer(*victim->second.answer);
                // Empty answers go first, and among equals the least recently used. With a full
                // answer at access 3, then empty ones at 9 and 7, the victim moves from the first
                // to the second (empty beats full) and then to the third (7 is older than 9).
                if ((eEmpty && !vEmpty) || (eEmpty == vEmpty && e->second.access < victim->second.access))
                    victim = e;
            }
            if (victim != map.end())
                map.erase(victim);
        }
        uint64_t token = ++nextLoadToken;
        LoadEntry<Answer> marker;
        marker.loading = true;
        marker.token = token;
        map[key] = marker;
        // The question is asked without the mutex, so lookups of other keys are not held up by a
        // slow answer.
        lock.unlock();

        LoadGuard<Map> guard{cache, map, key, token};
        auto [answer, expiry] = ask();
        // Must come before the lock is taken again: the guard is destroyed while this function
        // still holds the mutex, and an armed guard would try to lock it a second time on the same
        // thread.
        guard.armed = false;

        lock.lock();
        it = map.find(key);
        // If the marker is gone or carries another token, the answer is dropped and the loop
        // starts again from the lookup.
        if (it != map.end() && it->second.loading && it->second.token == token) {
            // Token 0 matches no load, because the counter is incremented before its first use and
            // so hands out 1 first.
            it->second = LoadEntry<Answer>{false, 0, answer, expiry, ++nextCacheAccess};
            cache.changed.notify_all();
            return {answer, expiry};
        }
        cache.changed.notify_all();
    }
}

// Keys compare floats by bit pattern, which gives even NaN a fixed place in an ordered map. The
// price is that 0.0 and -0.0 make different keys.
uint32_t bits(float v) {
    return std::bit_cast<uint32_t>(v);
}

bool containsGeneric(const std::vector<FamilySpec>& list, CssGeneric g) {
    return std::any_of(list.begin(), list.end(),
                       [&](const FamilySpec& f) { return f.isGeneric() && f.generic() == g; });
}

font_families::FaceQuery matchingQuery(const FaceQuery& q) {
    return {q.style, q.obliqueAngle, q.weight, q.stretch};
}

// Compares what affects the chosen faces. Pending families and the deadline are left out, so two
// stacks that differ only there count as the same.
bool sameEntries(const ResolvedStack& a, const ResolvedStack& b) {
    if (a.entries.size() != b.entries.size() || a.primaryFamily != b.primaryFamily ||
        a.primaryIsSystemUi != b.primaryIsSystemUi)
        return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (!(a.entries[i].family == b.entries[i].family) || !(a.entries[i].shape == b.entries[i].shape))
            return false;
    return true;
}

// An estimate of a cached stack's size, used against the cache's byte limit. A 10-byte family
// text, a 5-byte primary family and one named entry of 20 bytes with one variation come to 80 + 10
// + 96 + 5 + 20 + 8 = 219.
uint64_t stackCharge(const StackKey& key, const ResolvedStack& s) {
    uint64_t charge = 80 + key.familyText.size() + 96 + s.primaryFamily.size();
    for (const auto& e : s.entries) {
        if (!e.family.isGeneric())
            charge += e.family.name().size();
        charge += 8 * e.shape.variations.size();
    }
    for (const auto& p : s.pending)
        if (!p.isGeneric())
            charge += p.name().size();
    return charge;
}

} // namespace

// The count includes markers of loads still under way, and calling this builds the cache if it
// does not exist yet.
size_t discoveryCacheFamilyEntries() {
    auto& cache = discoveryCache();
    std::lock_guard lock(cache.mutex);
    return cache.families.size();
}

void purgeDiscoveryKey(uint64_t discoveryKey) {
    if (!discoveryCreated)
        return;
    auto& cache = discoveryCache();
    std::lock_guard lock(cache.mutex);
    // Entries being loaded stay, because the loading thread looks for its marker to store the
    // answer and would have to ask again without it.
    std::erase_if(cache.families,
                  [&](const auto& e) { return e.first.first == discoveryKey && !e.second.loading; });
    std::erase_if(cache.systemUi,
                  [&](const auto& e) { return std::get<0>(e.first) == discoveryKey && !e.second.loading; });
}

// --- Shapes and coverage.

EntryShape FontStore::registeredShape(std::string_view familyName, const FaceQuery& query) const {
    // An unknown family, or one with no matching face, gives this empty shape. Otherwise the shape
    // holds an optical size variation if the matched face has that axis.
    EntryShape shape;
    auto id = s_->collection.familyId(familyName);
    if (!id)
        return shape;
    font_families::FaceQuery q{query.style, query.obliqueAngle, query.weight, query.stretch};
    const auto* face = s_->collection.query(*id, q);
    if (!face)
        return shape;
    for (const auto& axis : face->axes) {
        if (axis.tag != platform_fonts::kTagOpsz)
            continue;
        float v = query.opticalSize;
        // std::clamp needs ordered bounds, so a malformed axis range leaves the requested size as
        // it is. With an axis from 8 to 32, a size of 40 becomes 32 and a size of 16 stays.
        if (std::isfinite(axis.minimum) && std::isfinite(axis.maximum) && axis.minimum <= axis.maximum)
            v = std::clamp(v, axis.minimum, axis.maximum);
        shape.variations.push_back({platform_fonts::kTagOpsz, v});
    }
    return shape;
}

// Tells whether a face can draw a whole cluster. Each code point that is not exempt must be
// mapped; failing that, a single code point may be drawn as its two parts, or a pair as its
// composite. Bytes that do not open as a font cover nothing.
bool FontStore::faceCovers(std::span<const uint8_t> bytes, uint32_t index, std::string_view cluster) {
    auto face = platform_fonts::FontFace::open(bytes, index);
    if (!face)
        return false;
    auto all = detail::codePoints(cluster);
    std::vector<char32_t> remaining;
    for (char32_t c : all)
        if (!detail::isCoverageExempt(c))
            remaining.push_back(c);
    // An empty cluster, or one made only of exempt code points, is covered by any face that opens.
    if (remaining.empty())
        return true;
    bool allMapped = std::all_of(remaining.begin(), remaining.end(),
                                 [&](char32_t c) { return face->mapsWithSymbolRetry(c); });
    if (allMapped)
        return true;
    // A face without U+00E9 still covers it when it maps both U+0065 and U+0301. The test uses the
    // full cluster, exempt code points included, so the shortcut applies only to a cluster of
    // exactly one.
    if (all.size() == 1) {
        if (auto d = detail::twoPointDecomposition(all[0]))
            if (face->mapsWithSymbolRetry(d->first) && face->mapsWithSymbolRetry(d->second))
                return true;
    }
    // The opposite case: U+0065 followed by U+0301 is covered by a face that lacks the combining
    // mark but maps U+00E9.
    if (all.size() == 2) {
        // The zero width non-joiner and the two ranges of variation selectors also extend a
        // grapheme, but they are not marks that compose with a base, so they are kept out.
        auto mark = [](char32_t c) {
            return detail::isSpacingMark(c) ||
                   (detail::isGraphemeExtend(c) && c != 0x200C && !(c >= 0xFE00 && c <= 0xFE0F) &&
                    !(c >= 0xE0100 && c <= 0xE01EF));
        };
        if (mark(all[0]) || mark(all[1])) {
            if (auto composite = detail::composePair(all[0], all[1]))
                if (face->mapsWithSymbolRetry(*composite))
                    return true;
        }
    }
    return false;
}

// Gives the index of the first entry whose face covers the cluster, or nothing. Misses are
// remembered as well as hits. The key holds the identity of the entries, so an answer belongs to
// the stack as expanded so far; pending families are not tried here.
std::optional<size_t> FontStore::firstCovering(const ResolvedStack& stack, std::string_view cluster,
                                               const RunStyle& style) {
    uint64_t identity = ResolvedStack::identity(stack.entries);
    auto key = FallbackKey::make(cluster, uint8_t(Presentation::Text), "", identity, style,
                                 s_->resolutionGeneration);
    if (auto it = s_->coverage.entries.find(key); it != s_->coverage.entries.end()) {
        auto found = it->second.first;
        // A cache hit skips the face query, so the private face is marked as used here. The index
        // is checked against this stack's size before it is followed.
        if (found && *found < stack.entries.size() && !stack.entries[*found].family.isGeneric())
            touchPrivateFace(stack.entries[*found].family.name());
        return found;
    }
    auto query = FaceQuery::fromRunStyle(style);
    font_families::FaceQuery q{query.style, query.obliqueAngle, query.weight, query.stretch};
    std::optional<size_t> found;
    for (size_t i = 0; i < stack.entries.size(); ++i) {
        const auto* face = s_->collection.query(stack.entries[i].family, q);
        if (face && faceCovers(*face->bytes, face->index, cluster)) {
            found = i;
            break;
        }
    }
    cacheCoverage(key, found);
    if (found && !stack.entries[*found].family.isGeneric())
        touchPrivateFace(stack.entries[*found].family.name());
    return found;
}

// --- System faces of named families.

std::optional<std::pair<std::string, std::vector<platform_fonts::Variation>>>
FontStore::registerSelectedFace(const SystemFace& face, std::optional<Instant>& deadline, float opticalSize) {
    // The cheap answers come first: a face already selected, then one already loaded, then a
    // recent failure. Only after these is the file read. Each remembered success is tied to the
    // file's stamp, so a file changed on disk is not served from an old registration.
    FaceKey key = platform_fonts::faceKeyOf(face);
    auto stamp = platform_fonts::fileStamp(face.path);
    auto variations = runVariations(face.variations, face.axes, opticalSize);
    Instant now = s_->now();
    // The deadline only ever moves earlier, so it ends up as the soonest time at which any part of
    // the stack is worth trying again.
    auto lower = [&](Instant d) {
        if (!deadline || d < *deadline)
            deadline = d;
    };
    if (auto it = s_->selectedFaces.find(key);
        it != s_->selectedFaces.end() && stamp && it->second.first == *stamp) {
        touchPrivateFace(it->second.second);
        return std::pair{it->second.second, variations};
    }
    if (auto it = s_->loadedSystemFaces.find(key); it != s_->loadedSystemFaces.end()) {
        if (stamp && it->second.stamp == *stamp) {
            std::string name = it->second.privateName;
            touchPrivateFace(name);
            s_->selectedFaces[key] = {*stamp, name};
            return std::pair{name, variations};
        }
        // The file has changed since it was loaded, so the old registration goes. The name is
        // passed as a copy because the original sits in the entry that the removal may drop.
        removePrivateFace(std::string(it->second.privateName), false, false);
    }
    // A failure holds until its retry time, but only while the stamp is the same, so a replaced
    // file is tried at once. A file that had no stamp then and has none now counts as unchanged.
    if (auto f = s_->failedFaces.find(key); f != s_->failedFaces.end()) {
        if (f->second.stamp == stamp && now < f->second.retryAt) {
            lower(f->second.retryAt);
            return std::nullopt;
        }
        s_->failedFaces.erase(f);
    }
    // Every failure leaves through here. It drops failures whose retry time has passed, which
    // keeps the map from growing, records this one, and lowers the caller's deadline so that the
    // stack is resolved again once a retry is allowed.
    auto fail = [&]() -> std::optional<std::pair<std::string, std::vector<platform_fonts::Variation>>> {
        std::erase_if(s_->failedFaces, [&](const auto& e) { return e.second.retryAt <= now; });
        Instant retry = now + kRetryDelay;
        s_->failedFaces[key] = {stamp, retry};
        lower(retry);
        return std::nullopt;
    };
    if (!stamp)
        return fail();
    auto bytes = isolatedFaceBytes(face.path, face.faceIndex);
    // The stamp is taken again after the read. If the file was replaced meanwhile, the bytes would
    // otherwise be kept under a stamp that does not describe them.
    auto after = platform_fonts::fileStamp(face.path);
    if (!bytes || !after || !(*after == *stamp))
        return fail();
    // The bytes hold the one face that was isolated, so it is opened as index 0 whatever its index
    // in the original file.
    auto opened = platform_fonts::FontFace::open(*bytes, 0);
    if (!opened)
        return fail();
    if (face.namedInstance) {
        auto fvar = opened->fvar();
        // Named instances are numbered from 1: instance 3 needs at least three in the table, as 3
        // - 1 = 2 must be below the count. Testing for 0 first keeps the unsigned subtraction from
        // wrapping round.
        size_t n = *face.namedInstance;
        if (n < 1 || !fvar || n - 1 >= fvar->instances.size())
            return fail();
    }
    SystemFaceCandidate candidate{face.family, face.path, face.faceIndex, face.namedInstance};
    auto name = existingRegistration(candidate, *stamp);
    if (!name)
        name = registerPrivateFaceWithInfo(bytes, std::nullopt);
    if (!name)
        return fail();
    bool hadFailure = s_->failedFaces.erase(key) > 0;
    if (hadFailure)
        bumpGenerations();
    s_->selectedFaces[key] = {*stamp, *name};
    return std::pair{*name, variations};
}

std::optional<FontStore::NamedFamilyFace> FontStore::resolveNamedFamily(std::string_view name,
                                                                        const FaceQuery& query,
                                                                        std::optional<Instant>& deadline) {
    // Both kinds of context share discovery key 0; a resolver without system families must
    // neither read the system's answers nor leave its empty ones for system contexts.
    if (!s_->resolver->supportsFamilies())
        return std::nullopt;
    // The lowercased name is the cache key, so "Arial" and "ARIAL" share an answer, while the
    // resolver is asked with the spelling of whoever came first.
    std::string keyName = platform_fonts::unicodeLower(name);
    Instant now = s_->now();
    auto& cache = discoveryCache();
    std::string asked(name);
    auto [answer, expiry] =
        lookup<FamilyAnswer>(cache.families, FamilyMapKey{s_->discoveryKey, keyName}, 512, now, [&] {
            auto result = s_->resolver->familyFacesWithAdjustmentResult(asked);
            // A family the platform lacks is asked for by its alternate name, as a browser does.
            if (result.value && result.value->faces.empty())
                if (auto alternate = platform_fonts::alternateFamilyName(asked))
                    result = s_->resolver->familyFacesWithAdjustmentResult(*alternate);
            FamilyAnswer a;
            auto faces = std::make_shared<std::vector<SystemFace>>();
            if (result.value) {
                *faces = std::move(result.value->faces);
                if (faces->size() > 256)
                    faces->resize(256);
            }
            a.faces = faces;
            std::optional<Instant> expires;
            // A failed query and a family without faces look the same here, and both expire so
            // that a family installed later can be found. An answer with faces has no expiry.
            if (faces->empty())
                expires = now + kRetryDelay;
            return std::pair{std::make_shared<const FamilyAnswer>(std::move(a)), expires};
        });
    if (expiry && (!deadline || *expiry < *deadline))
        deadline = expiry;
    if (!answer || !answer->faces || answer->faces->empty())
        return std::nullopt;
    float weight = answer->weightOverride.value_or(query.weight);
    float stretch = answer->stretchOverride.value_or(query.stretch);
    // Values that cannot be compared sensibly are refused before matching. The oblique angle
    // matters only for style 2, so a bad angle with another style does no harm.
    if (std::isnan(weight) || !std::isfinite(stretch) ||
        (query.style == 2 && !std::isfinite(query.obliqueAngle)))
        return std::nullopt;
    font_families::FaceQuery q{query.style, query.obliqueAngle, weight, stretch};
    // A face that fails to register is set aside and the match runs again on the rest, so one
    // unreadable file does not lose the family. Each round adds the chosen key, so the candidates
    // shrink and the loop ends.
    std::set<FaceKey> rejected;
    while (true) {
        std::vector<SystemFace> candidates;
        for (const auto& f : *answer->faces)
            if (!rejected.count(platform_fonts::faceKeyOf(f)))
                candidates.push_back(f);
        auto index = font_families::matchFaceIndex(candidates, q);
        if (!index)
            return std::nullopt;
        const SystemFace& chosen = candidates[*index];
        auto registered = registerSelectedFace(chosen, deadline, query.opticalSize);
        if (!registered) {
            rejected.insert(platform_fonts::faceKeyOf(chosen));
            continue;
        }
        NamedFamilyFace out;
        out.privateName = registered->first;
        out.shape.variations = registered->second;
        if (weight != query.weight || stretch != query.stretch)
            out.shape.adjusted = std::pair{query.weight, query.stretch};
        out.platformFamily = chosen.family;
        return out;
    }
}

// --- Stacks.

namespace {
// The name a generic's list or the system-ui family asks the resolver for: "sans-serif" there is
// fontconfig's generic, asked as the empty name that takes whatever fontconfig finds, apart from a
// page's own family named "sans-serif".
std::string_view genericRequest(std::string_view name) {
    return name == "sans-serif" ? std::string_view() : name;
}
} // namespace

// Adds at most one entry for one family of the list, and none if no face is found. Callers detect
// success by comparing the entry count. Even without an entry the stack's deadline may be lowered,
// so a missing family is looked for again later.
void FontStore::appendFamilyEntry(ResolvedStack& stack, const FamilySpec& entry, const FaceQuery& query) {
    // The first entry alone sets the primary family. For a system face the entry carries the
    // private registered name, while the primary family keeps the platform's own name.
    auto appendNamed = [&](const std::string& name, EntryShape shape, const std::string& primary) {
        if (stack.primaryFamily.empty())
            stack.primaryFamily = primary;
        stack.entries.push_back({std::move(shape), font_families::namedFamily(name)});
    };
    if (!entry.isGeneric()) {
        const auto& name = entry.name();
        // Names with the store's private prefix are ignored, so a family list cannot reach a
        // registered system face by its internal name.
        if (detail::asciiStartsWithNoCase(name, kPrivatePrefix))
            return;
        // Chromium takes a family named "system-ui" (in that case), quoted or not, for the system's
        // face.
        if (name == "system-ui" && !s_->collection.hasFamily(name))
            return appendFamilyEntry(stack, font_families::genericFamily(CssGeneric::SystemUi), query);
        if (s_->collection.hasFamily(name)) {
            appendNamed(name, registeredShape(name, query), name);
            return;
        }
        if (auto found = resolveNamedFamily(name, query, stack.deadline))
            appendNamed(found->privateName, found->shape, found->platformFamily);
        return;
    }
    CssGeneric generic = entry.generic();
    // Read before appending, because the append fills in the primary family; only the first entry
    // may mark the stack as system-ui.
    bool wasEmpty = stack.primaryFamily.empty();
    auto appendPlatform = [&](const NamedFamilyFace& found) {
        appendNamed(found.privateName, found.shape, found.platformFamily);
        if (wasEmpty)
            stack.primaryIsSystemUi = generic == CssGeneric::SystemUi;
    };
    if (generic == CssGeneric::SystemUi) {
        // A name supplied through osValues takes precedence over the resolver's. If a name is
        // known but yields no face, the direct question to the resolver is skipped and the
        // collection's own table is tried next.
        std::optional<std::string> name;
        if (s_->osValues && s_->osValues->systemUiFamily)
            name = *s_->osValues->systemUiFamily;
        else
            name = s_->resolver->systemUiFamily();
        if (name) {
            if (auto found = resolveNamedFamily(genericRequest(*name), query, stack.deadline)) {
                appendPlatform(*found);
                return;
            }
        } else if (s_->resolver->supportsFamilies()) {
            // The system-ui face straight from the resolver.
            Instant now = s_->now();
            auto& cache = discoveryCache();
            // The angle enters the key only for style 2, so other styles do not fill the cache
            // with copies that differ in an unused value.
            uint32_t oblique = query.style == 2 ? bits(query.obliqueAngle) : 0;
            UiMapKey key{s_->discoveryKey, bits(query.weight), bits(query.stretch), uint8_t(query.style),
                         oblique};
            auto [answer, expiry] = lookup<UiAnswer>(cache.systemUi, key, 256, now, [&] {
                auto matched = s_->resolver->systemUiFaceResult(matchingQuery(query));
                UiAnswer a;
                if (matched)
                    a = matched->face;
                // Without an expiry, even the answer that there is no face is kept until a purge
                // or an eviction.
                return std::pair{std::make_shared<const UiAnswer>(std::move(a)), std::optional<Instant>{}};
            });
            if (expiry && (!stack.deadline || *expiry < *stack.deadline))
                stack.deadline = expiry;
            if (answer && *answer) {
                if (auto registered = registerSelectedFace(**answer, stack.deadline, query.opticalSize)) {
                    NamedFamilyFace found{registered->first, EntryShape{registered->second, std::nullopt},
                                          (*answer)->family};
                    appendPlatform(found);
                    return;
                }
            }
        }
    } else {
        bool monospace = false;
        if (generic == CssGeneric::Monospace) {
            if (s_->osValues && s_->osValues->monospace)
                monospace = *s_->osValues->monospace;
            else if (s_->observedMonospace.observed)
                monospace = s_->observedMonospace.value;
            else
                monospace = s_->resolver->monospacePreference();
        }
        // The names are tried in the resolver's order, and the first with a face that registers
        // stands for the whole generic.
        for (const auto& name : s_->resolver->genericFamilies(generic, monospace)) {
            if (auto found = resolveNamedFamily(genericRequest(name), query, stack.deadline)) {
                appendPlatform(*found);
                return;
            }
        }
    }
    const auto& table = s_->collection.genericFamilies(generic);
    std::optional<std::string> firstName;
    if (!table.empty())
        firstName = s_->collection.familyName(table.front());
    // A generic with no face here names none: the list goes on, and past its end to the default
    // family, as a browser's does.
    if (!firstName)
        return;
    if (stack.primaryFamily.empty())
        stack.primaryFamily = std::string(font_families::genericKeyword(generic));
    stack.entries.push_back({registeredShape(*firstName, query), entry});
}

// Guarantees that the stack has at least one entry afterwards, even when no serif face exists.
void FontStore::appendDefaultFamily(ResolvedStack& stack, const FaceQuery& query) {
    appendFamilyEntry(stack, font_families::genericFamily(CssGeneric::Serif), query);
    // Without a face for it the entry stands for the fallback faces alone.
    if (stack.entries.empty())
        stack.entries.push_back({EntryShape{}, font_families::genericFamily(CssGeneric::Serif)});
}

// Grows the stack by at most one entry and returns whether it did. Pending families without a face
// are dropped on the way. When none are left, the default serif is tried once; the flag is set
// before the attempt, so later calls return false instead of trying again.
bool FontStore::expandStack(ResolvedStack& stack, const RunStyle& style) {
    auto query = FaceQuery::fromRunStyle(style);
    while (!stack.pending.empty()) {
        FamilySpec next = std::move(stack.pending.front());
        stack.pending.erase(stack.pending.begin());
        size_t before = stack.entries.size();
        appendFamilyEntry(stack, next, query);
        if (stack.entries.size() > before)
            return true;
    }
    if (!stack.defaultAppended) {
        stack.defaultAppended = true;
        const FamilySpec serif = font_families::genericFamily(CssGeneric::Serif);
        const bool listed = std::any_of(stack.entries.begin(), stack.entries.end(),
                                        [&](const StackEntry& e) { return e.family == serif; });
        size_t before = stack.entries.size();
        if (!listed)
            appendFamilyEntry(stack, serif, query);
        return stack.entries.size() > before;
    }
    return false;
}

// Resolves a family list for a style, from a cache when possible. With neither system families nor
// web faces the whole list is settled at once by the first branch. Otherwise only as much is
// resolved as the first entry needs. Returned stacks are immutable and shared, so to expand one a
// caller needs its own copy.
SharedStack FontStore::resolveStack(std::string_view familyText, const RunStyle& style) {
    checkEpochForStacks();
    if (!s_->resolver->supportsFamilies() && s_->webFaces.empty()) {
        auto query = FaceQuery::fromRunStyle(style);
        std::string key;
        // The key is the raw bytes of the style and four floats, then the text. The leading part
        // has a fixed length, so no separator is needed to keep two keys apart.
        key.reserve(familyText.size() + sizeof query);
        key.append(reinterpret_cast<const char*>(&query.style), sizeof query.style);
        for (float v : {query.obliqueAngle, query.weight, query.stretch, query.opticalSize})
            key.append(reinterpret_cast<const char*>(&v), sizeof v);
        key.append(familyText);
        if (auto it = s_->registeredStacks.find(key); it != s_->registeredStacks.end())
            return it->second;
        auto stack = ResolvedStack::fromCss(familyText);
        // Listed names that are not registered stay in the stack with an empty shape; this records
        // whether at least one entry has a registered family behind it.
        bool known = false;
        for (auto& entry : stack.entries) {
            if (entry.family.isGeneric()) {
                const auto& table = s_->collection.genericFamilies(entry.family.generic());
                if (!table.empty())
                    if (auto name = s_->collection.familyName(table.front())) {
                        entry.shape = registeredShape(*name, query);
                        known = true;
                    }
            } else if (s_->collection.hasFamily(entry.family.name())) {
                entry.shape = registeredShape(entry.family.name(), query);
                known = true;
            }
        }
        // A list naming no registered family falls back to the default (serif) family, as a
        // browser falls back to its standard font.
        if (!known) {
            const auto& serif = s_->collection.genericFamilies(CssGeneric::Serif);
            if (stack.entries.empty())
                appendDefaultFamily(stack, query);
            else if (!serif.empty())
                appendFamilyEntry(stack, font_families::genericFamily(CssGeneric::Serif), query);
        }
        auto shared = std::make_shared<const ResolvedStack>(std::move(stack));
        // A stack with a deadline may change, so it is not kept in this cache, which has no expiry
        // check. Very long texts are not kept either, and a full cache of 64 is emptied whole.
        if (!shared->deadline && familyText.size() <= 4096) {
            if (s_->registeredStacks.size() >= 64)
                s_->registeredStacks.clear();
            s_->registeredStacks.emplace(std::move(key), shared);
        }
        return shared;
    }
    auto query = FaceQuery::fromRunStyle(style);
    // OPTIMIZATION: parsing is a pure function of the text, so parsed lists are kept (at most 128,
    // emptied whole) and a cached stack costs one lookup more than the stack cache itself.
    std::shared_ptr<const std::vector<FamilySpec>> parsed;
    if (auto it = s_->parsedLists.find(familyText); it != s_->parsedLists.end()) {
        parsed = it->second;
    } else {
        // Text that does not parse as a family list is treated as the single generic serif.
        parsed = std::make_shared<const std::vector<FamilySpec>>(
            font_families::parseFamilyList(web_fonts::splitFamily(familyText).second)
                .value_or(std::vector<FamilySpec>{font_families::genericFamily(CssGeneric::Serif)}));
        if (familyText.size() <= 4096) {
            if (s_->parsedLists.size() >= 128)
                s_->parsedLists.clear();
            s_->parsedLists.emplace(std::string(familyText), parsed);
        }
    }
    const auto& list = *parsed;

    // Platform answers for the generics the list holds.
    bool hasSystemUi = containsGeneric(list, CssGeneric::SystemUi);
    bool hasMonospace = containsGeneric(list, CssGeneric::Monospace);
    std::optional<std::string> systemUiName;
    std::optional<bool> monospace;
    // Values set through osValues are used as they are. Otherwise the resolver is asked, but only
    // about generics the list contains, and what it said is passed on to be tracked.
    if (s_->osValues) {
        if (hasSystemUi && s_->osValues->systemUiFamily)
            systemUiName = *s_->osValues->systemUiFamily;
        if (hasMonospace)
            monospace = s_->osValues->monospace;
    } else {
        SystemUiObservation ui;
        MonospaceObservation mono;
        if (hasSystemUi) {
            systemUiName = s_->resolver->systemUiFamily();
            ui = {true, systemUiName};
        }
        if (hasMonospace) {
            monospace = s_->resolver->monospacePreference();
            mono = {true, *monospace};
        }
        trackOsValues(std::move(ui), mono);
    }

    // Everything that can change the outcome goes into the key. The monospace answer has a third
    // value, 2, for lists without that generic, so a change of the preference leaves their key as
    // it was.
    StackKey keyB;
    keyB.familyText = std::string(familyText);
    if (hasSystemUi)
        keyB.systemUiFamily = systemUiName;
    keyB.resolutionGeneration = s_->resolutionGeneration;
    keyB.weight = bits(query.weight);
    keyB.stretch = bits(query.stretch);
    keyB.style = query.style;
    keyB.obliqueAngle = query.style == 2 ? bits(query.obliqueAngle) : 0;
    keyB.size = bits(query.opticalSize);
    keyB.monospaceAnswer = hasMonospace ? uint8_t(monospace.value_or(false) ? 1 : 0) : 2;
    // A stack whose faces have no optical size axis is the same at every size, so it is stored
    // under a key with size 0. Sizes 16 and 24 then share one entry, while a stack with the axis
    // is stored under its exact size. The lookup below tries both.
    StackKey keyA = keyB;
    keyA.size = 0;

    Instant now = s_->now();
    // An expired stack is held on to so that the new result can be compared with it; most of the
    // cost of expiry is avoided if nothing turns out to have changed.
    SharedStack stale;
    if (auto it = s_->stackCache.find(keyA);
        it != s_->stackCache.end() && it->second.first->deadline && *it->second.first->deadline <= now)
        stale = it->second.first;
    for (const auto* key : {&keyA, &keyB}) {
        auto it = s_->stackCache.find(*key);
        if (it == s_->stackCache.end())
            continue;
        const auto& stack = it->second.first;
        if (stack->deadline && *stack->deadline <= now)
            continue;
        for (const auto& e : stack->entries)
            if (!e.family.isGeneric())
                touchPrivateFace(e.family.name());
        return stack;
    }
    // Registering faces below may itself bump the generation. The saved number shows whether that
    // has happened, so that the comparison further down does not bump it twice.
    uint64_t generationBefore = s_->resolutionGeneration;

    ResolvedStack stack;
    auto namesWeb = [&](const FamilySpec& f) {
        return !f.isGeneric() && namesDeclaredWebFamily(f.name(), familyText);
    };
    // For a list A, B, C where A has no face and B has one, the entries become B and pending
    // becomes C. Families declared as web fonts are left out of both.
    for (size_t i = 0; i < list.size(); ++i) {
        if (namesWeb(list[i]))
            continue;
        appendFamilyEntry(stack, list[i], query);
        if (!stack.entries.empty()) {
            for (size_t k = i + 1; k < list.size(); ++k)
                if (!namesWeb(list[k]))
                    stack.pending.push_back(list[k]);
            break;
        }
    }
    if (stack.entries.empty())
        appendDefaultFamily(stack, query);

    if (stale) {
        // Brings the new stack to the same point of the list before comparing. If the old one had
        // B with C pending, and A has since appeared, the new one holds A with B and C pending;
        // one expansion gives A, B with C pending. That differs from B alone, so the generation is
        // bumped and results built on the old stack are no longer used.
        while (stack.pending.size() > stale->pending.size())
            if (!expandStack(stack, style))
                break;
        if (!sameEntries(stack, *stale) && s_->resolutionGeneration == generationBefore)
            bumpGenerations();
    }

    bool opsz = false;
    for (const auto& e : stack.entries)
        for (const auto& v : e.shape.variations)
            opsz = opsz || v.tag == platform_fonts::kTagOpsz;
    StackKey stored = opsz ? keyB : keyA;
    // A bump above emptied the cache; the stack is stored under the current generation.
    stored.resolutionGeneration = s_->resolutionGeneration;
    auto shared = std::make_shared<const ResolvedStack>(std::move(stack));
    uint64_t charge = stackCharge(stored, *shared);
    // A stack larger than the whole cache's limit is returned without being stored, as emptying
    // the cache would not make room for it.
    if (charge > 131072)
        return shared;
    if (auto it = s_->stackCache.find(stored); it != s_->stackCache.end()) {
        // The expired entry is replaced. Its charge is taken off first, and the minimum keeps the
        // unsigned total from wrapping below zero.
        s_->stackCacheBytes -= std::min(s_->stackCacheBytes, it->second.second);
        s_->stackCache.erase(it);
    }
    // A full cache is emptied whole. The earliest deadline among the dropped stacks is saved,
    // since users of those stacks still depend on a retry at that time. With 130000 bytes in use,
    // a charge of 2000 passes 131072 and triggers this.
    if (s_->stackCache.size() >= 128 || s_->stackCacheBytes + charge > 131072) {
        std::optional<Instant> earliest;
        for (const auto& [k, e] : s_->stackCache)
            if (e.first->deadline && (!earliest || *e.first->deadline < *earliest))
                earliest = e.first->deadline;
        s_->stackCache.clear();
        s_->stackCacheBytes = 0;
        if (earliest && (!s_->droppedStackDeadline || *earliest < *s_->droppedStackDeadline))
            s_->droppedStackDeadline = earliest;
    }
    s_->stackCache.emplace(std::move(stored), std::pair{shared, charge});
    s_->stackCacheBytes += charge;
    return shared;
}

// Must run before a stack key is built, so that a change of the system's fonts is reflected in the
// generation the key carries. A store with its own epoch cell follows that one instead of the
// process-wide epoch.
void FontStore::checkEpochForStacks() {
    uint64_t epoch = s_->epochCell ? s_->epochCell->load() : systemFontEpoch().load();
    if (epoch != s_->systemEpochSeen) {
        s_->systemEpochSeen = epoch;
        bumpGenerations();
    }
}

// --- Web families of a list.

int64_t FontStore::webFamilyScope(std::string_view name, std::string_view familyText) const {
    // The order of scopes in the family text decides, not the order in which faces were declared:
    // the first scope holding a face of this name wins. The result is -1 when none does.
    auto scopes = web_fonts::familyScopes(familyText).first;
    for (int64_t scope : scopes)
        for (const auto& face : s_->webFaces)
            if (face.descriptor.scope == scope &&
                platform_fonts::familyNamesEqual(face.descriptor.family, name))
                return scope;
    return -1;
}

bool FontStore::namesDeclaredWebFamily(std::string_view name, std::string_view familyText) const {
    if (s_->webFaces.empty())
        return false;
    // A result of -1 is still compared with the faces, so a face declared with scope -1 matches
    // when none of the listed scopes has the name.
    int64_t scope = webFamilyScope(name, familyText);
    for (const auto& face : s_->webFaces)
        if (face.descriptor.scope == scope && platform_fonts::familyNamesEqual(face.descriptor.family, name))
            return true;
    return false;
}

// Tells whether the list names at least one declared web family. Answers are remembered by the
// full family text, scopes included, and text that does not parse gives false.
bool FontStore::hasWebFamily(std::string_view familyText) {
    if (s_->webFaces.empty())
        return false;
    std::string key(familyText);
    if (auto it = s_->webFamilyMemo.find(key); it != s_->webFamilyMemo.end())
        return it->second;
    bool answer = false;
    auto list = font_families::parseFamilyList(web_fonts::familyScopes(familyText).second);
    if (list)
        for (const auto& f : *list)
            if (!f.isGeneric() && namesDeclaredWebFamily(f.name(), familyText)) {
                answer = true;
                break;
            }
    // 65511 + 25 is exactly 65536, so the longest key accepted still fits once the memo has been
    // emptied. A 40-byte text is charged 65.
    if (key.size() <= 65511) {
        uint64_t charge = key.size() + 25;
        if (s_->webFamilyMemo.size() > 127 || s_->webFamilyMemoBytes + charge > 65536) {
            s_->webFamilyMemo.clear();
            s_->webFamilyMemoBytes = 0;
        }
        s_->webFamilyMemo.emplace(std::move(key), answer);
        s_->webFamilyMemoBytes += charge;
    }
    return answer;
}

} // namespace ui_web::text
