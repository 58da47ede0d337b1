#include "ResolverTestHooks.h"
#include "ui_web/platform_fonts/Resolver.h"
#include "ui_web/text/FontStore.h"

#include <gtest/gtest.h>

using namespace ui_web::platform_fonts;

// The library is pointed at a missing name before anything loads it in this process.
TEST(NoFontconfig, EveryQueryFailsSoftly) {
    linux::setLibraryNameForTesting("libfontconfig-absent.so.1");
    linux::FontconfigWarmup warmup;
    EXPECT_FALSE(warmup.wait());
    linux::LinuxResolver resolver;
    CandidateQuery query;
    query.text = "A";
    query.family = "sans-serif";
    EXPECT_TRUE(resolver.candidatesResult(query).failed());
    EXPECT_TRUE(resolver.candidates(query).empty());
    EXPECT_TRUE(resolver.familyFacesWithAdjustmentResult("Sig Sans").failed());
    EXPECT_TRUE(resolver.familyFaces("Sig Sans").empty());
    EXPECT_EQ(resolver.systemUiFamily(), std::optional<std::string>("sans-serif"));
    EXPECT_FALSE(resolver.systemUiFace({}));

    auto store = ui_web::text::FontStore::withSystemFonts();
    auto stack = store->resolveStack("Sig Sans, system-ui, serif", {});
    ASSERT_EQ(stack->entries.size(), 1u);
    EXPECT_TRUE(stack->entries[0].family.isGeneric());
    // A failed query is asked again once its retry passes.
    EXPECT_FALSE(store->resolveClusterFace("serif", {}, "A", ui_web::text::Presentation::Text));
    EXPECT_TRUE(store->earliestRetry().has_value());
}
