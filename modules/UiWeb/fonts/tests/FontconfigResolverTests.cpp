/*
 * Exercises font lookup on Linux at two levels: the resolver is called directly for family
 * listings, candidate faces and scale mappings, and then font stores turn CSS family lists and
 * styles into loaded faces. Loaded faces go by private names, so expectations on a chosen face map
 * its name back to a font file through the store's state. Some stores are built on resolver
 * subclasses that count or alter listings. These stores take a discovery key, under which lookup
 * answers are shared between stores, so each such test uses its own key and purges it at the end.
 * Retry periods are tested by moving a replaced clock, not by waiting.
 */
#include "FixturePaths.h"
#include "FontStoreState.h"
#include "ui_web/platform_fonts/Resolver.h"
#include "ui_web/text/FontStore.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace ui_web::platform_fonts;
using namespace ui_web::text;
using namespace std::chrono_literals;

namespace {

std::string fileName(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name comes back
    // whole.
    return path.substr(path.rfind('/') + 1);
}

// The file behind the private name an entry resolved to.
std::string fileOf(const FontStore& store, const std::string& privateName) {
    // The name may be recorded in either of two maps, so both are searched before giving up.
    for (const auto& [key, entry] : store.state().selectedFaces)
        if (entry.second == privateName)
            return fileName(key.path);
    for (const auto& [key, loaded] : store.state().loadedSystemFaces)
        if (loaded.privateName == privateName)
            return fileName(key.path);
    // Matches no fixture file name, so an unregistered name shows up as a failed comparison in the
    // calling test.
    return "none";
}

// Counts the family listings that reach the system resolver.
class CountingResolver : public linux::LinuxResolver {
public:
    // Points at a counter owned by the test, which must outlive the resolver. It is atomic because
    // several stores may list from different threads.
    std::atomic<int>* listings;
    explicit CountingResolver(std::atomic<int>* counter) : listings(counter) {}
    ResolverResult<FamilyFaces> familyFacesWithAdjustmentResult(std::string_view family) const override {
        ++*listings;
        // Keeps the first query running long enough for the other threads to arrive while it is
        // unfinished; an instant answer would hardly test sharing.
        std::this_thread::sleep_for(20ms);
        return LinuxResolver::familyFacesWithAdjustmentResult(family);
    }
};

// A family whose first face names a file that is gone.
class BrokenFirstFace : public linux::LinuxResolver {
public:
    ResolverResult<FamilyFaces> familyFacesWithAdjustmentResult(std::string_view family) const override {
        auto result = LinuxResolver::familyFacesWithAdjustmentResult(family);
        // A failed or empty listing passes through unchanged, since front() needs at least one
        // face to copy.
        if (result.value && !result.value->faces.empty()) {
            SystemFace gone = result.value->faces.front();
            gone.path = fixture("gone.ttf");
            // Weight 400, width 100 and upright style fit a default style exactly, so the missing
            // file is tried before the real regular face instead of losing the match.
            gone.weight = {400, 400};
            gone.width = {100, 100};
            gone.style = 0;
            result.value->faces.insert(result.value->faces.begin(), gone);
        }
        return result;
    }
};

} // namespace

TEST(FontconfigResolver, ListsTheFixtureFamilyWithItsFaces) {
    linux::LinuxResolver resolver;
    auto faces = resolver.familyFaces("Sig Sans");
    ASSERT_EQ(faces.size(), 8u);
    bool sawItalic = false, sawOblique = false, sawCondensed = false;
    for (const auto& f : faces) {
        EXPECT_EQ(f.family, "Sig Sans");
        sawItalic = sawItalic || f.style == 1;
        sawOblique = sawOblique || (f.style == 2 && f.obliqueAngle == FloatRange{14, 14});
        sawCondensed = sawCondensed || f.width == FloatRange{75, 75};
    }
    EXPECT_TRUE(sawItalic && sawOblique && sawCondensed);
    EXPECT_EQ(resolver.familyFaces("").size(), 8u);          // sans-serif, accepted without alias check
    EXPECT_EQ(resolver.familyFaces("MONOSPACE").size(), 8u); // generic in any case
    EXPECT_TRUE(resolver.familyFaces("Arial").empty());      // not installed, no alias
    // The explicit length of 8 keeps the embedded NUL and what follows it; built from a plain
    // literal, the string would end at "Sig". A name holding a NUL must list nothing.
    EXPECT_TRUE(resolver.familyFaces(std::string("Sig\0Sans", 8)).empty());
}

TEST(FontconfigResolver, CandidatesCoverTheText) {
    linux::LinuxResolver resolver;
    CandidateQuery query;
    query.family = "Sig Sans";
    query.text = "\xD0\x96"; // Cyrillic
    auto cyrillic = resolver.candidates(query);
    ASSERT_FALSE(cyrillic.empty());
    EXPECT_EQ(cyrillic[0].family, "Sig Fallback");
    for (const auto& c : cyrillic)
        EXPECT_NE(c.family, "Sig Sans");
    // A zero width joiner (U+200D) and a variation selector (U+FE0F) alone ask for no visible
    // glyph. The query must succeed with an empty list, which is distinct from failing.
    query.text = "\xE2\x80\x8D\xEF\xB8\x8F";
    auto result = resolver.candidatesResult(query);
    ASSERT_FALSE(result.failed());
    EXPECT_TRUE(result.value->empty());
    query.text = "A";
    query.acceptsFacesWithoutColor = false;
    EXPECT_TRUE(resolver.candidates(query).empty()); // no colour font in the configuration
}

TEST(FontconfigResolver, QueryValuesMapToFontconfigScales) {
    // Widths are rounded (62.5 gives 63) and held within 50 to 200; NaN ends at the upper bound.
    EXPECT_EQ(linux::mappedStretch(62.5f), 63);
    EXPECT_EQ(linux::mappedStretch(40), 50);
    EXPECT_EQ(linux::mappedStretch(250), 200);
    EXPECT_EQ(linux::mappedStretch(NAN), 200);
    EXPECT_EQ(linux::mappedWeight(0), linux::mappedWeight(1));
    // An oblique request counts as slanted only above 10 degrees, while style 1 is slanted
    // whatever its angle.
    EXPECT_EQ(linux::mappedSlant(2, 10), 0);
    EXPECT_EQ(linux::mappedSlant(2, 11), 100);
    EXPECT_EQ(linux::mappedSlant(1, 0), 100);
}

TEST(FontconfigResolver, NamedFamiliesFollowCssMatching) {
    auto store = FontStore::withSystemFonts();
    // The inexact rows pin the search direction. Weight 600 goes heavier to Bold, 350 goes lighter
    // to Light, and 450 finds nothing up to 500 and drops to Regular. Width 87.5 goes narrower,
    // 110 goes wider.
    struct Case {
        float weight, stretch;
        uint32_t style;
        float angle;
        std::string file;
    } cases[] = {
        {400, 100, 0, 0, "SigSans-Regular.ttf"},     {700, 100, 0, 0, "SigSans-Bold.ttf"},
        {600, 100, 0, 0, "SigSans-Bold.ttf"},        {350, 100, 0, 0, "SigSans-Light.ttf"},
        {450, 100, 0, 0, "SigSans-Regular.ttf"},     {900, 100, 0, 0, "SigSans-Black.ttf"},
        {400, 100, 1, 0, "SigSans-Italic.ttf"},      {400, 100, 2, 20, "SigSans-Oblique.ttf"},
        {400, 75, 0, 0, "SigSans-Condensed.ttf"},    {400, 110, 0, 0, "SigSans-Expanded.ttf"},
        {400, 87.5f, 0, 0, "SigSans-Condensed.ttf"},
    };
    for (const auto& c : cases) {
        RunStyle style;
        style.weight = c.weight;
        style.stretch = c.stretch;
        style.style = c.style;
        style.obliqueAngle = c.angle;
        auto stack = store->resolveStack("Sig Sans, Sig Greek", style);
        // Resolution stops at the first family that yields a face, leaving Sig Greek pending. Both
        // sizes are asserted because entries[0] is read below.
        ASSERT_EQ(stack->entries.size(), 1u);
        ASSERT_EQ(stack->pending.size(), 1u);
        EXPECT_EQ(stack->primaryFamily, "Sig Sans");
        EXPECT_EQ(fileOf(*store, stack->entries[0].family.name()), c.file)
            << c.weight << " " << c.stretch << " " << c.style;
    }
    auto generic = store->resolveStack("sans-serif", {});
    ASSERT_EQ(generic->entries.size(), 1u);
    EXPECT_EQ(generic->primaryFamily, "Sig Sans");
    auto systemUi = store->resolveStack("system-ui", {});
    EXPECT_TRUE(systemUi->primaryIsSystemUi);
}

TEST(FontconfigResolver, ClustersFallBackPerScript) {
    auto store = FontStore::withSystemFonts();
    RunStyle style;
    auto latin = store->resolveClusterFace("Sig Sans, Sig Greek", style, "A", Presentation::Text);
    ASSERT_TRUE(latin);
    EXPECT_EQ(fileOf(*store, latin->family.name()), "SigSans-Regular.ttf");
    // Omega is missing from Sig Sans, so the search goes on to the second listed family. The
    // Cyrillic letter below is in neither and comes from system fallback, and the final ideograph
    // (U+4E00) has no face at all.
    auto greek = store->resolveClusterFace("Sig Sans, Sig Greek", style, "\xCE\xA9", Presentation::Text);
    ASSERT_TRUE(greek);
    EXPECT_EQ(fileOf(*store, greek->family.name()), "SigGreek-Regular.ttf");
    auto cyrillic = store->resolveClusterFace("Sig Sans, Sig Greek", style, "\xD0\x96", Presentation::Text);
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(fileOf(*store, cyrillic->family.name()), "SigFallback-Regular.ttf");
    EXPECT_FALSE(store->resolveClusterFace("Sig Sans", style, "\xE4\xB8\x80", Presentation::Text));
}

TEST(FontconfigResolver, ConcurrentLookupsShareOnePlatformQuery) {
    std::atomic<int> listings{0};
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    std::atomic<int> ready{0};
    // Stores outlive the threads: a store's destruction purges its discovery key.
    std::vector<std::unique_ptr<FontStore>> stores;
    for (int i = 0; i < 4; ++i)
        stores.push_back(
            std::make_unique<FontStore>(std::make_unique<CountingResolver>(&listings), 4242, nullptr));
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Holds each thread until all four have started, so the lookups overlap. The number
            // must equal the thread count, or the loop would spin forever or release early.
            ++ready;
            while (ready.load() < 4)
                std::this_thread::yield();
            std::optional<Instant> deadline;
            if (stores[size_t(i)]->resolveNamedFamily("Sig Greek", {}, deadline))
                ++found;
        });
    for (auto& t : threads)
        t.join();
    // Four separate stores share key 4242, so one listing serves them all, and each still
    // registers its own face.
    EXPECT_EQ(listings.load(), 1);
    EXPECT_EQ(found.load(), 4);
    purgeDiscoveryKey(4242);
}

TEST(FontconfigResolver, UnknownFamiliesAreAskedAgainAfterThirtySeconds) {
    std::atomic<int> listings{0};
    FontStore store(std::make_unique<CountingResolver>(&listings), 4343, nullptr);
    Instant now = 500s;
    store.setClock([&] { return now; });
    std::optional<Instant> deadline;
    EXPECT_FALSE(store.resolveNamedFamily("No Such Family", {}, deadline));
    EXPECT_EQ(deadline, Instant(530s));
    // At 510 s the empty answer is still valid until 530 s, so the repeat is served without a new
    // listing.
    now += 10s;
    store.resolveNamedFamily("No Such Family", {}, deadline);
    EXPECT_EQ(listings.load(), 1);
    // At 531 s the deadline has passed and the platform is asked a second time.
    now += 21s;
    store.resolveNamedFamily("no such family", {}, deadline);
    EXPECT_EQ(listings.load(), 2);
    purgeDiscoveryKey(4343);
}

TEST(FontconfigResolver, AFaceThatFailsGivesWayToTheNextBest) {
    FontStore store(std::make_unique<BrokenFirstFace>(), 4444, nullptr);
    Instant now = 100s;
    store.setClock([&] { return now; });
    std::optional<Instant> deadline;
    auto found = store.resolveNamedFamily("Sig Sans", {}, deadline);
    ASSERT_TRUE(found);
    EXPECT_EQ(fileOf(store, found->privateName), "SigSans-Regular.ttf");
    // A face was found, yet the answer still expires at 100 + 30 s, so that the better match whose
    // file failed gets another try.
    EXPECT_EQ(deadline, Instant(130s));
    EXPECT_EQ(store.state().failedFaces.size(), 1u);
    purgeDiscoveryKey(4444);
}

TEST(FontconfigResolver, RegisteredOnlyContextsNeverSeeSystemAnswers) {
    auto system = FontStore::withSystemFonts();
    // Runs first so that a system answer for Sig Sans already exists when the bundled store asks
    // for the same name.
    auto found = system->resolveStack("Sig Sans", {});
    ASSERT_FALSE(found->entries[0].family.isGeneric());
    auto bundled = FontStore::bundledOnly();
    // A declared web face puts the bundled context on the list path that consults the
    // discovery cache.
    auto snapshot = ui_web::web_fonts::readFaceSnapshot(
        "[{\"id\":\"w\",\"scope\":-1,\"baseUrl\":\"\",\"family\":\"Web\",\"sources\":[],\"weight\":[400,400],"
        "\"stretch\":[100,100],\"style\":0,\"oblique\":[0,0],\"unicode\":[[0,1114111]],\"display\":\"swap\"}"
        "]");
    ASSERT_TRUE(bundled->reconcileWebFaces(*snapshot));
    auto stack = bundled->resolveStack("Sig Sans", {});
    ASSERT_EQ(stack->entries.size(), 1u);
    EXPECT_TRUE(stack->entries[0].family.isGeneric());
    // Zero registrations show that no system face was even loaded, beyond being left out of the
    // stack.
    EXPECT_EQ(bundled->privateRegistrationCount(), 0u);
    // Nor do its empty answers hide system families from system contexts.
    bundled->resolveStack("Sig Greek", {});
    auto greek = FontStore::withSystemFonts()->resolveStack("Sig Greek", {});
    EXPECT_FALSE(greek->entries[0].family.isGeneric());
}
