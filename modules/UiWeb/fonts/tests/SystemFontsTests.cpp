// The system's own fonts through its fontconfig: DejaVu, Liberation, Noto (with the CJK
// collections) and Noto Color Emoji, as the setup installs them.
#include "FontStoreState.h"
#include "ui_web/platform_fonts/Resolver.h"
#include "ui_web/text/FontStore.h"

#include <gtest/gtest.h>

using namespace ui_web::text;
using namespace ui_web::platform_fonts;

namespace {

const LoadedSystemFace* loadedFace(const FontStore& store, const std::string& privateName) {
    for (const auto& [key, loaded] : store.state().loadedSystemFaces)
        if (loaded.privateName == privateName)
            return &loaded;
    return nullptr;
}

} // namespace

TEST(SystemFonts, MetricAliasesListTheLiberationFaces) {
    linux::LinuxResolver resolver;
    auto arial = resolver.familyFaces("Arial");
    ASSERT_FALSE(arial.empty());
    for (const auto& f : arial)
        EXPECT_EQ(f.family, "Liberation Sans");
    auto store = FontStore::withSystemFonts();
    RunStyle bold;
    bold.weight = 700;
    auto stack = store->resolveStack("Arial, sans-serif", bold);
    ASSERT_EQ(stack->entries.size(), 1u);
    EXPECT_EQ(stack->primaryFamily, "Liberation Sans");
    EXPECT_FALSE(stack->entries[0].family.isGeneric());
}

TEST(SystemFonts, CollectionFacesStayApart) {
    auto store = FontStore::withSystemFonts();
    RunStyle style;
    // Every CJK family lives in one collection file; each resolves to its own face of it.
    std::set<uint32_t> indices;
    for (auto family : {"Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK SC"}) {
        auto stack = store->resolveStack(family, style);
        ASSERT_EQ(stack->entries.size(), 1u) << family;
        ASSERT_FALSE(stack->entries[0].family.isGeneric()) << family;
        EXPECT_EQ(stack->primaryFamily, family);
        for (const auto& [key, entry] : store->state().selectedFaces)
            if (entry.second == stack->entries[0].family.name())
                indices.insert(key.faceIndex);
    }
    EXPECT_EQ(indices.size(), 3u);
    auto ideograph = store->resolveClusterFace("DejaVu Sans", style, "\xE4\xB8\x80", Presentation::Text);
    ASSERT_TRUE(ideograph);
    const auto* face = store->collection().query(ideograph->family, {});
    ASSERT_TRUE(face);
    auto opened = FontFace::open(*face->bytes, 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->faceCount(), 1u); // cut out of its collection
    EXPECT_NE(opened->glyphFor(0x4E00), 0u);
}

TEST(SystemFonts, EmojiPresentationFindsTheColourFace) {
    auto store = FontStore::withSystemFonts();
    RunStyle style;
    auto emoji = store->resolveClusterFace("DejaVu Sans", style, "\xF0\x9F\x98\x80", Presentation::Emoji);
    ASSERT_TRUE(emoji);
    const auto* loaded = loadedFace(*store, emoji->family.name());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->hasColor);
    EXPECT_EQ(loaded->description.family, "Noto Color Emoji");
    // Text presentation of a character DejaVu draws stays with DejaVu.
    auto text = store->resolveClusterFace("DejaVu Sans", style, "\xE2\x98\xBA", Presentation::Text);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->family.isGeneric());
}
