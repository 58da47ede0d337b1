#include "FixturePaths.h"

#include "FontStoreState.h"
#include "ui_web/text/FontStore.h"

#include <gtest/gtest.h>

using namespace ui_web::text;
using namespace std::chrono_literals;

TEST(FontStore, PrivateNamesAreReusedOnlyAfterTheNextCall)
{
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
    auto junk = std::make_shared<std::vector<uint8_t> const>(100, 1);
    EXPECT_FALSE(store->registerPrivateFaceWithInfo(junk, std::nullopt));
    // Private names never resolve from CSS.
    auto stack = store->resolveStack("__ui_web_system_1, serif", {});
    for (auto const& e : stack->entries) EXPECT_TRUE(e.family.isGeneric());
}

TEST(FontStore, EvictionSparesActiveWebFacesAndUsesRecency)
{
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

TEST(FontStore, StacksResolveRegisteredFamiliesAndCache)
{
    auto store = FontStore::bundledOnly();
    ASSERT_EQ(store->registerFontBytes(sharedFixture("SigSans-Regular.ttf")), 1);
    ASSERT_EQ(store->registerFontBytes(sharedFixture("SigGreek-Regular.ttf")), 1);
    ASSERT_EQ(store->registerFontBytes(sharedFixture("other/SigOpsz.ttf")), 1);
    RunStyle style;
    auto stack = store->resolveStack("Missing, Sig Sans, Sig Greek", style);
    ASSERT_EQ(stack->entries.size(), 3u);  // without family support: every family of the list, no pending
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

TEST(FontStore, CoverageCacheIsBoundedAndEmptiedWhole)
{
    auto store = FontStore::bundledOnly();
    RunStyle style;
    for (int i = 0; i < 1024; ++i) store->cacheCoverage(FallbackKey::make(std::to_string(i), 1, "", 0, style, 0), 0);
    EXPECT_EQ(store->state().coverage.entries.size(), 1024u);
    store->cacheCoverage(FallbackKey::make("extra", 1, "", 0, style, 0), 0);
    EXPECT_EQ(store->state().coverage.entries.size(), 1u);
    store->cacheCoverage(FallbackKey::make(std::string(131000, 'x'), 1, "", 0, style, 0), 0);
    EXPECT_EQ(store->state().coverage.entries.size(), 1u);
}

TEST(FontStore, SystemValuesCountOnlyLaterChanges)
{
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

TEST(FontStore, EmojiFamiliesAreThoseTheCollectionKnows)
{
    auto store = FontStore::bundledOnly();
    EXPECT_TRUE(store->emojiFamilyNames().empty());
    // The emoji fixture carries another name; the system's Noto Color Emoji is known when
    // registered.
    char const* noto = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
    if (ui_web::platform_fonts::fileStamp(noto)) {
        auto bytes = FontStore::isolatedFaceBytes(noto, 0);
        ASSERT_TRUE(bytes);
        store->registerFontBytes(bytes);
        EXPECT_EQ(store->emojiFamilyNames(), (std::vector<std::string>{"Noto Color Emoji"}));
    }
}

TEST(FontStore, GenerationWrapsToOne)
{
    auto store = FontStore::bundledOnly();
    store->state().resolutionGeneration = UINT64_MAX;
    EXPECT_EQ(store->contextGeneration(), 1u);
}
