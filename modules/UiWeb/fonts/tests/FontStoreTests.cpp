#include "FixturePaths.h"
#include "FontStoreState.h"
#include "ui_web/text/FontStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ui_web::text;
using namespace std::chrono_literals;

TEST(FontStore, PrivateNamesAreReusedOnlyAfterTheNextCall) {
    auto store = FontStore::bundledOnly();
    auto bytes = sharedFixture("SigSans-Regular.ttf");
    auto n0 = store->registerPrivateFaceWithInfo(bytes, std::nullopt);
    auto n1 = store->registerPrivateFaceWithInfo(bytes, std::nullopt);
    ASSERT_TRUE(n0 && n1);
    EXPECT_EQ(*n0, "__ui_web_system_0");
    EXPECT_EQ(*n1, "__ui_web_system_1");
    store->removePrivateFace(*n0, false, false);
    EXPECT_EQ(store->registerPrivateFaceWithInfo(bytes, std::nullopt), "__ui_web_system_2");
    store->beginTextCall();
    EXPECT_EQ(store->registerPrivateFaceWithInfo(bytes, std::nullopt), "__ui_web_system_0");
    EXPECT_EQ(store->privateBytes(), 3 * bytes->size());
    auto junk = ui_web::platform_fonts::fontBytes(std::vector<uint8_t>(100, 1));
    EXPECT_FALSE(store->registerPrivateFaceWithInfo(junk, std::nullopt));
    // Private names never resolve from CSS.
    auto stack = store->resolveStack("__ui_web_system_1, serif", {});
    for (const auto& e : stack->entries)
        EXPECT_TRUE(e.family.isGeneric());
}

// Without system families a list that names no registered family (the style engine's initial
// "Times New Roman") ends in the default serif family, so its text still gets a face.
TEST(FontStore, UnregisteredListsFallBackToTheSerifFamily) {
    auto store = FontStore::bundledOnly();
    ASSERT_EQ(store->registerFontBytes(sharedFixture("SigSans-Regular.ttf")), 1);
    auto bare = store->resolveStack("\"Times New Roman\"", {});
    ASSERT_EQ(bare->entries.size(), 1u) << "no serif family set: the list stays as written";
    ASSERT_TRUE(store->setGenericFamily(ui_web::font_families::CssGeneric::Serif, "Sig Sans"));
    auto stack = store->resolveStack("\"Times New Roman\", Unknown", {});
    ASSERT_EQ(stack->entries.size(), 3u);
    EXPECT_EQ(stack->primaryFamily, "Times New Roman");
    EXPECT_TRUE(stack->entries[2].family.isGeneric());
    EXPECT_EQ(stack->entries[2].family.generic(), ui_web::font_families::CssGeneric::Serif);
    // A registered family in the list is used as written.
    EXPECT_EQ(store->resolveStack("Unknown, Sig Sans", {})->entries.size(), 2u);
    EXPECT_EQ(store->resolveStack("Unknown, sans-serif", {})->entries.size(), 3u)
        << "a generic without a family of its own gives no face either";
}

TEST(FontStore, EvictionSparesActiveWebFacesAndUsesRecency) {
    auto store = FontStore::bundledOnly();
    store->state().registrationLimit = 3;
    auto bytes = sharedFixture("SigSans-Regular.ttf");
    auto a = *store->registerPrivateFaceWithInfo(bytes, std::nullopt);
    auto b = *store->registerPrivateFaceWithInfo(bytes, std::nullopt);
    auto c = *store->registerPrivateFaceWithInfo(bytes, std::nullopt);
    store->touchPrivateFace(a);
    store->beginTextCall();
    EXPECT_TRUE(store->isPrivateRegistration(a));
    EXPECT_FALSE(store->isPrivateRegistration(b));
    EXPECT_TRUE(store->isPrivateRegistration(c));
}

TEST(FontStore, StacksResolveRegisteredFamiliesAndCache) {
    auto store = FontStore::bundledOnly();
    ASSERT_EQ(store->registerFontBytes(sharedFixture("SigSans-Regular.ttf")), 1);
    ASSERT_EQ(store->registerFontBytes(sharedFixture("SigGreek-Regular.ttf")), 1);
    ASSERT_EQ(store->registerFontBytes(sharedFixture("other/SigOpsz.ttf")), 1);
    RunStyle style;
    auto stack = store->resolveStack("Missing, Sig Sans, Sig Greek", style);
    ASSERT_EQ(stack->entries.size(), 3u); // without family support: every family of the list, no pending
    EXPECT_TRUE(stack->entries[0].shape.variations.empty());
    EXPECT_EQ(stack->primaryFamily, "Missing");
    auto empty = store->resolveStack("", style);
    ASSERT_EQ(empty->entries.size(), 1u);
    EXPECT_TRUE(empty->entries[0].family.isGeneric());
    // Optical size reaches faces with an opsz axis, clamped to the axis.
    style.opticalSize = 200;
    auto opsz = store->resolveStack("Sig Opsz", style);
    ASSERT_EQ(opsz->entries.size(), 1u);
    ASSERT_EQ(opsz->entries[0].shape.variations.size(), 1u);
    EXPECT_EQ(opsz->entries[0].shape.variations[0].value, 144);
    // Cluster coverage walks the entries in order.
    ResolvedStack two = *store->resolveStack("Sig Sans, Sig Greek", {});
    EXPECT_EQ(store->firstCovering(two, "A", {}), 0u);
    EXPECT_EQ(store->firstCovering(two, "\xCE\xA9", {}), 1u);
    EXPECT_FALSE(store->firstCovering(two, "\xD0\x96", {}));
}

TEST(FontStore, CoverageCacheIsBoundedAndEmptiedWhole) {
    auto store = FontStore::bundledOnly();
    RunStyle style;
    for (int i = 0; i < 1024; ++i)
        store->cacheCoverage(FallbackKey::make(std::to_string(i), 1, "", 0, style, 0), 0);
    EXPECT_EQ(store->state().coverage.entries.size(), 1024u);
    store->cacheCoverage(FallbackKey::make("extra", 1, "", 0, style, 0), 0);
    EXPECT_EQ(store->state().coverage.entries.size(), 1u);
    store->cacheCoverage(FallbackKey::make(std::string(131000, 'x'), 1, "", 0, style, 0), 0);
    EXPECT_EQ(store->state().coverage.entries.size(), 1u);
}

TEST(FontStore, SystemValuesCountOnlyLaterChanges) {
    auto store = FontStore::bundledOnly();
    auto g = store->resolutionGeneration();
    store->trackOsValues({true, std::string("Sans")}, {true, true});
    EXPECT_EQ(store->resolutionGeneration(), g);
    store->trackOsValues({false, {}}, {false, false});
    EXPECT_EQ(store->resolutionGeneration(), g);
    store->trackOsValues({true, std::nullopt}, {});
    EXPECT_EQ(store->resolutionGeneration(), g + 1);
    store->trackOsValues({}, {true, false});
    EXPECT_EQ(store->resolutionGeneration(), g + 2);
}

TEST(FontStore, EmojiFamiliesAreThoseTheCollectionKnows) {
    auto store = FontStore::bundledOnly();
    EXPECT_TRUE(store->emojiFamilyNames().empty());
    // The emoji fixture carries another name; the system's Noto Color Emoji is known when
    // registered.
    const char* noto = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
    if (ui_web::platform_fonts::fileStamp(noto)) {
        auto bytes = FontStore::isolatedFaceBytes(noto, 0);
        ASSERT_TRUE(bytes);
        store->registerFontBytes(bytes);
        EXPECT_EQ(store->emojiFamilyNames(), (std::vector<std::string>{"Noto Color Emoji"}));
    }
}

TEST(FontStore, GenerationWrapsToOne) {
    auto store = FontStore::bundledOnly();
    store->state().resolutionGeneration = UINT64_MAX;
    EXPECT_EQ(store->contextGeneration(), 1u);
}

namespace {

std::string oneWebFace(const std::string& family) {
    return "[{\"id\":\"w\",\"scope\":-1,\"baseUrl\":\"\",\"family\":\"" + family +
           "\",\"sources\":[],\"weight\":[400,400],\"stretch\":[100,100],\"style\":0,\"oblique\":[0,0],"
           "\"unicode\":[[0,1114111]],\"display\":\"swap\"}]";
}

// A store whose stacks go through the cache: a declared web face turns the list path on.
std::unique_ptr<FontStore> cachingStore() {
    auto store = FontStore::bundledOnly();
    store->registerFontBytes(sharedFixture("SigSans-Regular.ttf"));
    store->registerFontBytes(sharedFixture("other/SigOpsz.ttf"));
    store->reconcileWebFaces(*ui_web::web_fonts::readFaceSnapshot(oneWebFace("Game")));
    return store;
}

} // namespace

TEST(FontStore, StacksShareOpticalSizesUnlessAFaceHasOpsz) {
    auto store = cachingStore();
    RunStyle small, large;
    small.opticalSize = 12;
    large.opticalSize = 40;
    EXPECT_EQ(store->resolveStack("Sig Sans", small), store->resolveStack("Sig Sans", large));
    EXPECT_NE(store->resolveStack("Sig Opsz", small), store->resolveStack("Sig Opsz", large));
    // The declared web family takes no entry, resolved or pending.
    auto stack = store->resolveStack("Game, Sig Sans, serif", small);
    ASSERT_EQ(stack->entries.size(), 1u);
    EXPECT_EQ(stack->entries[0].family.name(), "Sig Sans");
    ASSERT_EQ(stack->pending.size(), 1u);
    EXPECT_TRUE(stack->pending[0].isGeneric());
    auto onlyWeb = store->resolveStack("Game", small);
    ASSERT_EQ(onlyWeb->entries.size(), 1u);
    EXPECT_TRUE(onlyWeb->entries[0].family.isGeneric());
}

TEST(FontStore, StackCacheBoundsByCountAndCharge) {
    auto store = cachingStore();
    RunStyle style;
    for (int i = 0; i < 128; ++i)
        store->resolveStack("Sig Sans, f" + std::to_string(i), style);
    EXPECT_EQ(store->state().stackCache.size(), 128u);
    store->resolveStack("Sig Sans, one more", style);
    EXPECT_EQ(store->state().stackCache.size(), 1u);
    std::string huge = "Sig Sans, " + std::string(131072, 'x');
    auto stack = store->resolveStack(huge, style);
    EXPECT_EQ(stack->entries.size(), 1u);
    EXPECT_EQ(store->state().stackCache.size(), 1u);
}

namespace {

// A platform family that changes between answers: the first listing fails to register (a file
// that is gone), later ones find a real face.
class ChangingResolver : public ui_web::platform_fonts::NullResolver {
public:
    std::string* path;
    explicit ChangingResolver(std::string* p) : path(p) {}
    bool supportsFamilies() const override { return true; }
    ui_web::platform_fonts::ResolverResult<ui_web::platform_fonts::FamilyFaces>
    familyFacesWithAdjustmentResult(std::string_view family) const override {
        ui_web::platform_fonts::FamilyFaces out;
        if (family == "Changing") {
            SystemFace face;
            face.family = "Changing";
            face.path = *path;
            out.faces.push_back(face);
        }
        return {out};
    }
};

} // namespace

TEST(FontStore, FailedFacesRetryAfterThirtySecondsAndExpiredStacksRecheck) {
    std::string path = fixture("gone.ttf");
    FontStore store(std::make_unique<ChangingResolver>(&path), 9191, nullptr);
    Instant now = 1000s;
    store.setClock([&] { return now; });
    RunStyle style;
    auto first = store.resolveStack("Changing, serif", style);
    ASSERT_TRUE(first->entries[0].family.isGeneric());
    EXPECT_EQ(first->deadline, Instant(1030s));
    // Within the retry period the failure stands, and the stack keeps its deadline.
    now += 10s;
    std::optional<Instant> deadline;
    EXPECT_FALSE(store.resolveNamedFamily("Changing", {}, deadline));
    EXPECT_EQ(deadline, Instant(1030s));
    EXPECT_EQ(store.resolveStack("Changing, serif", style), first);
    // The platform now lists a readable face; once the deadline passes the stale stack resolves
    // differently and raises the generation once.
    path = fixture("SigSans-Regular.ttf");
    purgeDiscoveryKey(9191);
    auto generation = store.fontGeneration();
    now += 25s;
    store.beginTextCall();
    auto second = store.resolveStack("Changing, serif", style);
    ASSERT_FALSE(second->entries[0].family.isGeneric());
    EXPECT_EQ(store.fontGeneration(), generation + 1);
    purgeDiscoveryKey(9191);
}

TEST(FontStore, LoadedSystemFacesFollowTheirFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("ui_fonts_load_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "face.ttf";
    std::filesystem::copy_file(fixture("SigSans-Regular.ttf"), file,
                               std::filesystem::copy_options::overwrite_existing);
    auto store = FontStore::bundledOnly();
    Instant now = 50s;
    store->setClock([&] { return now; });
    SystemFaceCandidate candidate{"Sig Sans", file.string(), 0, std::nullopt};
    std::set<ui_web::platform_fonts::FaceKey> attempted;
    std::optional<Instant> retry;
    auto name = store->loadSystemFace(candidate, "A", true, attempted, retry);
    ASSERT_TRUE(name);
    EXPECT_FALSE(
        store->loadSystemFace(candidate, "\xD0\x96", true, attempted, retry)); // loaded, not covering
    // A changed file drops the loaded face with a generation bump and loads it again.
    auto generation = store->resolutionGeneration();
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(3));
    std::set<ui_web::platform_fonts::FaceKey> fresh;
    auto again = store->loadSystemFace(candidate, "A", true, fresh, retry);
    ASSERT_TRUE(again);
    EXPECT_GT(store->resolutionGeneration(), generation);

    // A failed load: the same call does not read twice, a retry waits 30 seconds, and a success
    // afterwards raises the resolution generation.
    SystemFaceCandidate broken{"Broken", (dir / "broken.ttf").string(), 0, std::nullopt};
    std::ofstream(dir / "broken.ttf") << "not a font at all";
    std::set<ui_web::platform_fonts::FaceKey> once;
    retry.reset();
    EXPECT_FALSE(store->loadSystemFace(broken, "A", true, once, retry));
    EXPECT_EQ(retry, Instant(80s));
    EXPECT_FALSE(store->loadSystemFace(broken, "A", true, once, retry));
    std::set<ui_web::platform_fonts::FaceKey> later;
    now += 10s;
    EXPECT_FALSE(store->loadSystemFace(broken, "A", true, later, retry));
    EXPECT_EQ(store->state().failedFaces.size(), 1u);
    // Replace the broken file by a font with the same length-independent stamp check: the stamp
    // changes, so the record does not stop the load.
    std::filesystem::copy_file(fixture("SigSans-Regular.ttf"), dir / "broken.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    generation = store->resolutionGeneration();
    std::set<ui_web::platform_fonts::FaceKey> fixed;
    EXPECT_TRUE(store->loadSystemFace(broken, "A", true, fixed, retry));
    EXPECT_EQ(store->resolutionGeneration(), generation + 1);
    // A named instance the font does not have never registers.
    SystemFaceCandidate instance{"Sig Sans", fixture("SigSans-Regular.ttf"), 0, uint16_t(0)};
    std::set<ui_web::platform_fonts::FaceKey> none;
    EXPECT_FALSE(store->loadSystemFace(instance, "A", true, none, retry));
    std::filesystem::remove_all(dir);
}
