// The state behind a FontStore, shared by its source files (and read by the tests).
#pragma once

#include "ui_web/text/FontStore.h"

#include <map>
#include <unordered_map>

namespace ui_web::text {

constexpr std::string_view kPrivatePrefix = "__ui_web_system_";
constexpr Instant kRetryDelay = std::chrono::seconds(30);

struct LoadedSystemFace {
    std::string privateName;
    SystemFace description;
    FileStamp stamp;
    platform_fonts::FontBytes bytes;
    bool hasColor = false;
};

struct FailedFamilyFace {
    std::optional<FileStamp> stamp;
    Instant retryAt{};
};

struct PrivateRegistration {
    std::string name;
    std::vector<CollectionHandle> handles;
    uint64_t byteSize = 0;
    uint64_t lastUse = 0;
    platform_fonts::FontBytes bytes;
};

struct WebFontTransaction {
    std::vector<web_font_registry::WebFace> faces;
    std::vector<std::string> clusterDemands;
    std::set<std::string> demandedFaces;
    uint32_t demandGeneration = 0;
    bool clusterBlocked = false;
};

// A named or generic family of a walk list, or a web family with its candidates.
struct WebWalkFamily {
    bool web = false;
    FamilySpec system;
    std::vector<SystemFace> candidates; // last declared first
};

struct WebClusterKey {
    std::string familyText;
    std::string cluster;
    uint32_t weight, stretch, oblique, opticalSize, style;
    uint64_t generation;
    auto operator<=>(const WebClusterKey&) const = default;
};

struct WebSystemKey {
    FamilySpec family;
    uint64_t generation;
    uint32_t weight, stretch, oblique, opticalSize, style;
    bool operator<(const WebSystemKey& o) const {
        auto a = std::tie(generation, weight, stretch, oblique, opticalSize, style);
        auto b = std::tie(o.generation, o.weight, o.stretch, o.oblique, o.opticalSize, o.style);
        if (a != b)
            return a < b;
        if (family.isGeneric() != o.family.isGeneric())
            return family.isGeneric() < o.family.isGeneric();
        return family.text() < o.family.text();
    }
};

template <typename Key, typename Value> struct ChargedCache {
    std::map<Key, std::pair<Value, uint64_t>> entries;
    uint64_t bytes = 0;
    void clear() {
        entries.clear();
        bytes = 0;
    }
    // Inserts under the bounds: an entry over the byte bound is not stored; a full cache is
    // emptied whole first.
    void insert(Key key, Value value, uint64_t charge, size_t maxEntries, uint64_t maxBytes) {
        if (charge > maxBytes)
            return;
        if (auto it = entries.find(key); it != entries.end()) {
            bytes -= std::min(bytes, it->second.second);
            entries.erase(it);
        }
        if (entries.size() >= maxEntries || bytes + charge > maxBytes)
            clear();
        bytes += charge;
        entries.emplace(std::move(key), std::pair<Value, uint64_t>{std::move(value), charge});
    }
};

struct FallbackResult {
    std::optional<ClusterFace> face;
    std::optional<Instant> retryAt;
};

struct FontStore::State {
    std::unique_ptr<platform_fonts::Resolver> resolver;
    // Started with a system-font store; joined when the store goes.
    std::unique_ptr<platform_fonts::linux::FontconfigWarmup> warmup;
    uint64_t discoveryKey = 0;
    std::shared_ptr<std::atomic<uint64_t>> epochCell;
    uint64_t systemEpochSeen = 0;
    std::function<Instant()> clock;
    std::function<void()> clearHook;
    FontCollection collection;

    uint64_t fontGeneration = 0;
    uint64_t resolutionGeneration = 0;
    uint64_t visibilityEpoch = 0;
    std::optional<Instant> earliestRetry;
    SystemUiObservation observedSystemUi;
    MonospaceObservation observedMonospace;
    std::optional<OsValues> osValues;

    // Stacks.
    std::map<family_resolution::StackKey, std::pair<SharedStack, uint64_t>> stackCache;
    uint64_t stackCacheBytes = 0;
    std::optional<Instant> droppedStackDeadline;
    std::map<std::string, std::shared_ptr<const std::vector<FamilySpec>>, std::less<>> parsedLists;
    // Stacks of a store without platform families or web faces, by the list's text and the query's
    // bits (at most 64, emptied whole): resolved from the registered families alone, they change
    // only with the generations, which empty this too.
    std::unordered_map<std::string, SharedStack> registeredStacks;
    ChargedCache<FallbackKey, std::optional<size_t>> coverage;
    ChargedCache<FallbackKey, FallbackResult> fallbacks;
    std::unordered_map<std::string, bool> webFamilyMemo;
    uint64_t webFamilyMemoBytes = 0;

    // Private registrations and system faces.
    std::map<std::string, PrivateRegistration, std::less<>> registrations;
    std::vector<std::string> freeNames;
    std::vector<std::string> releasedNames;
    uint64_t privateBytes = 0;
    uint64_t useClock = 0;
    uint64_t nameCounter = 0;
    uint64_t registrationLimit = 1024;
    std::map<platform_fonts::FaceKey, LoadedSystemFace> loadedSystemFaces;
    std::map<platform_fonts::FaceKey, FailedFamilyFace> failedFaces;
    std::map<platform_fonts::FaceKey, std::pair<FileStamp, std::string>> selectedFaces;

    // Web fonts.
    std::vector<web_font_registry::WebFace> webFaces;
    std::set<std::string> demandedFaces;
    uint32_t demandGeneration = 0;
    std::vector<std::string> clusterDemands;
    bool clusterBlocked = false;
    std::optional<WebFontTransaction> transaction;
    ChargedCache<WebClusterKey, std::optional<ClusterFace>> webClusterCache;
    std::map<std::string, std::pair<std::shared_ptr<const std::vector<WebWalkFamily>>, uint64_t>>
        webWalkCache;
    uint64_t webWalkBytes = 0;
    ChargedCache<WebSystemKey, SharedStack> webSystemCache;

    struct ParagraphVisibility {
        const void* layout = nullptr;
        uint64_t epoch = 0;
        std::shared_ptr<const web_font_registry::WebVisibility> visibility;
    };
    std::optional<ParagraphVisibility> paragraphVisibility;
    std::map<std::pair<uint64_t, uint32_t>, uint64_t> scalerKeys;

    std::function<std::vector<ByteRange>(std::string_view)> clusterSplitter;
    std::function<std::vector<ByteRange>(std::string_view, std::string_view, const RunStyle&,
                                         const std::vector<ByteRange>&)>
        hiddenWidener;

    Instant now() const { return clock(); }
};

// Built-in presentation clusters: a code point with the marks, joiners, selectors and modifiers
// that extend it.
std::vector<ByteRange> defaultClusters(std::string_view text);
// Process-wide system font epoch that contexts without a cell follow.
std::atomic<uint64_t>& systemFontEpoch();

} // namespace ui_web::text
