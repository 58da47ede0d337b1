// The text engine's font half: the platform resolver, the font collection with its private
// registrations, system-face loading, family stacks, the web-font registry with its visibility and
// cluster matching, and the generations that tell every cache when it is stale.
//
// Owned by one text engine; used by one thread at a time and takes no lock of its own (the
// process-wide discovery cache, face-table cache, shared face bytes and decoder lock synchronise
// themselves).
//
// A text call drives it in this order: beginTextCall(); resolveStack() for the run's family text
// (and primaryWebFamily() for the run's metrics); resolveClusterFace() per presentation cluster,
// which tries the web faces, then the stack's entries (expanding pending families), then the
// system's fallback candidates; webVisibility() or paragraphWebVisibility() for the ranges to
// hide while web faces load. The engine's own caches are emptied through setCacheClearHook() and
// keyed on resolutionGeneration(); contextGeneration() is what the C interface reports.
#pragma once

#include "ui_web/platform_fonts/Resolver.h"
#include "ui_web/text/FamilyResolution.h"
#include "ui_web/text/FontCollection.h"
#include "ui_web/web_fonts/FaceDescriptor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui_web::text {

using family_resolution::EntryShape;
using family_resolution::ResolvedStack;
using family_resolution::SharedStack;
using platform_fonts::FileStamp;
using platform_fonts::SystemFace;
using platform_fonts::SystemFaceCandidate;

enum class Presentation : uint8_t { Emoji = 0, Text = 1 };

// One sample of the resolver's system values: not asked, or the answer.
struct SystemUiObservation {
    bool observed = false;
    std::optional<std::string> family;
};
struct MonospaceObservation {
    bool observed = false;
    bool value = false;
};

// Platform answers installed for the duration of a paragraph build.
struct OsValues {
    std::optional<std::optional<std::string>> systemUiFamily;
    std::optional<bool> monospace;
};

using ByteRange = std::pair<size_t, size_t>;

namespace web_font_registry {

struct WebFace {
    web_fonts::FaceDescriptor descriptor;
    std::optional<std::string> registration;
    std::optional<Instant> loadStarted;
    platform_fonts::FontBytes bytes;
    bool failed = false;
    bool missed = false;
    bool blocked = false;

    bool active() const { return registration.has_value() && bytes != nullptr; }
    static bool displayBlocked(const WebFace& face, Instant now);
    static SystemFace matchingFace(const WebFace& face);
};

struct WebVisibility {
    struct Pending {
        size_t start = 0;
        size_t end = 0;
        std::vector<std::string> ids;
    };
    std::vector<ByteRange> hidden;
    std::vector<Pending> pending;
    bool readyFor(size_t start, size_t end) const;
};

} // namespace web_font_registry

// The face a cluster resolves to: a family of the collection (registered, private or generic)
// with its shape.
struct ClusterFace {
    FamilySpec family;
    EntryShape shape;
    bool fromWebFace = false;
};

class FontStore {
public:
    struct State;

    FontStore(std::unique_ptr<platform_fonts::Resolver> resolver, uint64_t discoveryKey,
              std::shared_ptr<std::atomic<uint64_t>> epochCell);
    ~FontStore();
    FontStore(const FontStore&) = delete;
    FontStore& operator=(const FontStore&) = delete;

    // A store with system fonts through fontconfig (a private epoch cell), or one limited to the
    // faces registered with it.
    static std::unique_ptr<FontStore> withSystemFonts();
    static std::unique_ptr<FontStore> bundledOnly();

    // --- Clock, collection and resolver.
    void setClock(std::function<Instant()> clock);
    Instant now() const;
    FontCollection& collection();
    const FontCollection& collection() const;
    const platform_fonts::Resolver& resolver() const;

    // --- Generations and cache invalidation.
    uint64_t fontGeneration() const;
    uint64_t resolutionGeneration() const;
    uint64_t visibilityEpoch() const;
    uint32_t demandGeneration() const;
    // The value the C interface reports: refreshes, then the resolution generation plus one
    // (never 0). Every cache of the engine is keyed on the resolution generation.
    uint64_t contextGeneration();
    // Raises both generations and empties the font caches.
    void bumpGenerations();
    // Raises the resolution generation alone and empties the font caches.
    void bumpResolutionGeneration();
    void clearFontCaches();
    // The text engine's own font-dependent caches, emptied with the store's.
    void setCacheClearHook(std::function<void()> hook);
    void trackOsValues(SystemUiObservation systemUi, MonospaceObservation monospace);
    void refreshResolutionGeneration();
    // The per-call housekeeping: expired deadlines, the epoch, private-face eviction and the
    // release of removed names.
    void beginTextCall();
    void foldEarliestRetry(Instant deadline);
    std::optional<Instant> earliestRetry() const;
    void setOsValues(std::optional<OsValues> values);

    // --- Font files and generic families (the C interface's registration calls).
    // Number of faces registered, or -1 for a file that names the private prefix.
    int64_t registerFontBytes(const platform_fonts::FontBytes& bytes);
    bool setGenericFamily(font_families::CssGeneric generic, std::string_view familyName);
    // Registers every font file under a directory, depth first in name order; entries that
    // cannot be read (unreadable subdirectories, broken links, non-fonts) are skipped. Returns the
    // number of files that registered at least one face.
    uint64_t registerFontDirectory(const std::string& directory);
    // A whole font file within the 128 MiB cap, mapped read-only (read where it cannot be mapped);
    // none when it is not a readable regular file or is larger.
    static platform_fonts::FontBytes readFontFile(const std::string& path);

    // --- Private registrations.
    std::optional<std::string> registerPrivateFaceWithInfo(const platform_fonts::FontBytes& bytes,
                                                           std::optional<FaceInfoOverride> info);
    void touchPrivateFace(std::string_view name);
    void removePrivateFace(std::string_view name, bool raiseGenerations, bool clearCaches);
    std::optional<std::string> existingRegistration(const SystemFaceCandidate& candidate,
                                                    const FileStamp& stamp) const;
    bool isPrivateRegistration(std::string_view name) const;
    size_t privateRegistrationCount() const;
    uint64_t privateBytes() const;

    // --- System faces.
    // The bytes of one face of a font file (a collection face cut out as a standalone font),
    // shared between engines while alive; none when the file cannot be read.
    static platform_fonts::FontBytes isolatedFaceBytes(const std::string& path, uint32_t faceIndex);
    std::optional<std::string> loadSystemFace(const SystemFaceCandidate& candidate, std::string_view text,
                                              bool acceptsFacesWithoutColor,
                                              std::set<platform_fonts::FaceKey>& attempted,
                                              std::optional<Instant>& earliestRetry);
    static bool suitableFor(std::span<const uint8_t> bytes, bool hasColor, std::string_view text,
                            bool acceptsFacesWithoutColor);

    // --- Family stacks.
    SharedStack resolveStack(std::string_view familyText, const RunStyle& style);
    bool expandStack(ResolvedStack& stack, const RunStyle& style);
    void appendFamilyEntry(ResolvedStack& stack, const FamilySpec& entry,
                           const family_resolution::FaceQuery& query);
    // The default (serif) family at the end of a list that named none: an entry even without a face.
    void appendDefaultFamily(ResolvedStack& stack, const family_resolution::FaceQuery& query);
    EntryShape registeredShape(std::string_view familyName, const family_resolution::FaceQuery& query) const;
    // The first entry of the stack whose face covers the cluster.
    std::optional<size_t> firstCovering(const ResolvedStack& stack, std::string_view cluster,
                                        const RunStyle& style);
    static bool faceCovers(std::span<const uint8_t> bytes, uint32_t index, std::string_view cluster);
    struct NamedFamilyFace {
        std::string privateName;
        EntryShape shape;
        std::string platformFamily;
    };
    std::optional<NamedFamilyFace> resolveNamedFamily(std::string_view name,
                                                      const family_resolution::FaceQuery& query,
                                                      std::optional<Instant>& deadline);
    std::optional<std::pair<std::string, std::vector<platform_fonts::Variation>>>
    registerSelectedFace(const SystemFace& face, std::optional<Instant>& deadline, float opticalSize);
    void cacheCoverage(FallbackKey key, std::optional<size_t> entry);
    std::vector<std::string> emojiFamilyNames() const;

    // Per-cluster fallback: the web face, the stack entry (expanding pending families) or the
    // system face that draws the cluster; none when nothing does.
    std::optional<ClusterFace> resolveClusterFace(std::string_view familyText, const RunStyle& style,
                                                  std::string_view cluster, Presentation presentation);

    // --- Web families.
    int64_t webFamilyScope(std::string_view name, std::string_view familyText) const;
    // Some declared face (failed or not) of the name's scope has the name as its family.
    bool namesDeclaredWebFamily(std::string_view name, std::string_view familyText) const;
    bool hasWebFamily(std::string_view familyText);
    std::optional<std::string> primaryWebFamily(std::string_view familyText, const RunStyle& style);

    // --- The web-font registry.
    bool reconcileWebFaces(std::vector<web_fonts::FaceDescriptor> descriptors);
    bool prepareWebFace(std::string_view id, std::span<const uint8_t> data);
    bool commitWebFace(std::string_view id);
    bool markWebFaceFailed(std::string_view id);
    bool beginWebFontTransaction();
    bool endWebFontTransaction(bool keep);
    uint64_t webFontMemory() const;
    // The demanded ids as a sorted JSON array of strings.
    std::string demandsJson() const;
    void clearDemands();
    const std::vector<web_font_registry::WebFace>& webFaces() const;
    std::vector<web_fonts::FaceDescriptor> webDescriptors() const;

    // --- Web cluster matching and visibility.
    std::optional<ClusterFace> webClusterAt(std::string_view familyText, const RunStyle& style,
                                            std::string_view cluster, Instant now);
    const std::vector<std::string>& clusterDemands() const;
    bool clusterBlocked() const;
    void refreshBlockFlags(Instant now);
    void collectWebVisibility(std::string_view text, std::string_view familyText, const RunStyle& style,
                              size_t offset, web_font_registry::WebVisibility& visibility, Instant now);
    web_font_registry::WebVisibility webVisibility(std::string_view text, std::string_view familyText,
                                                   const RunStyle& style);
    std::vector<ByteRange> webHiddenRanges(std::string_view text, std::string_view familyText,
                                           const RunStyle& style);
    void recordWebVisibility(const web_font_registry::WebVisibility& visibility, size_t start, size_t end);
    // One styled range of a paragraph, in paragraph byte offsets.
    struct ParagraphSpan {
        size_t start = 0;
        size_t end = 0;
        std::string family;
        RunStyle style;
    };
    // The visibility of a laid-out paragraph, cached for the layout (by identity) until a block
    // flag flips. `shapedClusters` are the layout's cluster ranges, each extended over its
    // continuation clusters.
    std::shared_ptr<const web_font_registry::WebVisibility>
    paragraphWebVisibility(const void* layoutIdentity, std::string_view text,
                           const std::vector<ParagraphSpan>& spans,
                           const std::vector<ByteRange>& shapedClusters, Instant now);
    // A stable key of a face for the glyph scaler's caches: one per (font data, face index) while
    // the map holds it (at most 128 faces, emptied whole).
    uint64_t scalerKey(uint64_t fontDataIdentity, uint32_t faceIndex);
    // The presentation clusters of a text; the text engine installs its own splitter.
    void setClusterSplitter(std::function<std::vector<ByteRange>(std::string_view)> splitter);
    // The widening of hidden ranges to whole shaped clusters; the text engine installs it.
    void setHiddenRangeWidener(
        std::function<std::vector<ByteRange>(std::string_view, std::string_view, const RunStyle&,
                                             const std::vector<ByteRange>&)>
            widener);

    State& state();
    const State& state() const;

private:
    void checkEpochForStacks();
    std::optional<ClusterFace> matchWebCluster(std::string_view familyText, const RunStyle& style,
                                               std::string_view cluster, Instant now, bool& cacheable);

    std::unique_ptr<State> s_;
};

// Coalesces byte ranges into a sorted list of non-overlapping, non-empty ranges.
std::vector<ByteRange> coalesceRanges(std::vector<ByteRange> ranges);

// Variation settings of a face for a run: its own settings with `opsz` set to the optical size.
std::vector<platform_fonts::Variation> runVariations(std::vector<platform_fonts::Variation> settings,
                                                     const std::vector<platform_fonts::AxisRange>& axes,
                                                     float opticalSize);

// The discovery cache shared by every store of the process (for tests).
size_t discoveryCacheFamilyEntries();
void purgeDiscoveryKey(uint64_t discoveryKey);

} // namespace ui_web::text
