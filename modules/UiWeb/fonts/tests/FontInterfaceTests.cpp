#include "FixturePaths.h"
#include "WebFaceJson.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/ui_web.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Context {
    UiTextContext* context = ui_text_context_new_bundled_only();
    ~Context() { ui_text_context_free(context); }
    int64_t registerFile(const std::string& path) {
        return ui_text_register_font_file(context, path.data(), path.size());
    }
    int64_t update(uint32_t op, const std::string& text, const std::vector<uint8_t>& bytes = {}) {
        return ui_web_font_update(context, op, text.data(), text.size(),
                                  bytes.empty() ? nullptr : bytes.data(), bytes.size());
    }
};

} // namespace

TEST(FontInterface, ContextsStartAtGenerationOneAndNullIsRefused) {
    Context c;
    EXPECT_EQ(ui_text_context_generation(c.context), 1u);
    EXPECT_EQ(ui_text_context_generation(c.context), 1u);
    EXPECT_EQ(ui_text_context_generation(nullptr), 0u);
    ui_text_context_free(nullptr);
    EXPECT_EQ(ui_text_register_font_file(nullptr, "x", 1), -1);
    EXPECT_EQ(ui_web_font_update(nullptr, 0, "[]", 2, nullptr, 0), 0);
    EXPECT_EQ(ui_web_font_demands(nullptr, nullptr, 0), 0u);
}

TEST(FontInterface, RegistersFontFilesAndCountsFaces) {
    Context c;
    EXPECT_EQ(c.registerFile(fixture("missing.ttf")), -1);
    EXPECT_EQ(c.registerFile(fixture("stamp")), 0);
    EXPECT_EQ(ui_text_context_generation(c.context), 1u);
    EXPECT_EQ(c.registerFile(fixture("other/SigColl.ttc")), 3);
    EXPECT_EQ(ui_text_context_generation(c.context), 2u);
    EXPECT_EQ(c.registerFile(fixture("other/SigPrivate.ttf")), -1);
    EXPECT_EQ(ui_text_context_generation(c.context), 2u);
    EXPECT_EQ(c.registerFile(std::string(UI_FONTS_FIXTURES)), -1); // a directory is no font file
    std::string invalid = "\xFF\xFE";
    EXPECT_EQ(ui_text_register_font_file(c.context, invalid.data(), invalid.size()), -1);
    EXPECT_TRUE(c.context->fonts->collection().hasFamily("Sig Coll"));
}

TEST(FontInterface, GenericFamiliesNeedAKnownFamily) {
    Context c;
    c.registerFile(fixture("SigSans-Regular.ttf"));
    EXPECT_EQ(ui_text_set_generic_family(c.context, 8, "Sig Sans", 8), -1);
    EXPECT_EQ(ui_text_set_generic_family(c.context, UI_TEXT_GENERIC_EMOJI, "Noto Color Emoji", 16), -1);
    auto before = ui_text_context_generation(c.context);
    EXPECT_EQ(ui_text_set_generic_family(c.context, UI_TEXT_GENERIC_SERIF, "sig sans", 8), 0);
    EXPECT_EQ(ui_text_context_generation(c.context), before + 1);
    auto stack = c.context->fonts->resolveStack("serif", {});
    ASSERT_EQ(stack->entries.size(), 1u);
    EXPECT_EQ(stack->primaryFamily, "serif");
}

TEST(FontInterface, WebFontOperationsAndTheirBounds) {
    Context c;
    std::string snapshot = snapshotJson({{"a"}, {"b"}});
    EXPECT_EQ(c.update(UI_WEB_FONT_SNAPSHOT, snapshot), 1);
    EXPECT_EQ(c.update(UI_WEB_FONT_SNAPSHOT, "not json"), 0);
    // Size bounds: 1.5 MiB is readable for the snapshot, refused for the other operations.
    std::string big = "[" + std::string(1572864, ' ') + "]";
    EXPECT_EQ(c.update(UI_WEB_FONT_SNAPSHOT, big), 1);
    EXPECT_EQ(c.update(UI_WEB_FONT_SNAPSHOT, snapshot), 1);
    EXPECT_EQ(c.update(UI_WEB_FONT_BLOCKED_TEXT, big), 0);
    EXPECT_EQ(c.update(UI_WEB_FONT_BLOCKED_TEXT, "{\"family\":\"Game\",\"text\":\"\"}"), 0);
    EXPECT_EQ(c.update(UI_WEB_FONT_BLOCKED_TEXT, "{\"family\":3,\"text\":\"x\"}"), 0);
    EXPECT_EQ(c.update(UI_WEB_FONT_FAIL, "a"), 1);
    auto generation = ui_text_context_generation(c.context);
    EXPECT_EQ(c.update(UI_WEB_FONT_FAIL, "a"), 1);
    EXPECT_EQ(ui_text_context_generation(c.context), generation);
    EXPECT_EQ(c.update(UI_WEB_FONT_FAIL, "zzz"), 0);
    EXPECT_EQ(c.update(4, "a"), 0);
    EXPECT_EQ(c.update(8, "a"), 0);
    EXPECT_EQ(c.update(UI_WEB_FONT_REMOVE, "b"), 1);
    EXPECT_EQ(c.context->fonts->webFaces().size(), 1u);
    EXPECT_EQ(c.update(UI_WEB_FONT_END_KEEP, ""), 0);
    EXPECT_EQ(c.update(UI_WEB_FONT_BEGIN, ""), 1);
    EXPECT_EQ(c.update(UI_WEB_FONT_BEGIN, ""), 0);
    EXPECT_EQ(c.update(UI_WEB_FONT_END_ROLL_BACK, ""), 1);
    std::string invalid = "\xC3";
    EXPECT_EQ(c.update(UI_WEB_FONT_COMMIT, invalid), 0);
    EXPECT_EQ(ui_web_font_update(c.context, UI_WEB_FONT_PREPARE, "a", 1, nullptr, 5), 0);
}

TEST(FontInterface, DemandsAreCopiedOnlyWhole) {
    Context c;
    ASSERT_EQ(c.update(UI_WEB_FONT_SNAPSHOT, snapshotJson({{"b"}, {"a"}})), 1);
    ui_web::text::RunStyle style;
    c.context->fonts->webClusterAt("Game", style, "x", c.context->fonts->now());
    EXPECT_EQ(c.update(UI_WEB_FONT_DEMAND_GENERATION, ""), 1);
    auto length = ui_web_font_demands(c.context, nullptr, 0);
    EXPECT_EQ(length, 5u); // ["a"]: the later declaration is tried first
    std::vector<char> small(length - 1);
    EXPECT_EQ(ui_web_font_demands(c.context, small.data(), small.size()), length);
    std::vector<char> buffer(length);
    EXPECT_EQ(ui_web_font_demands(c.context, buffer.data(), buffer.size()), length);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "[\"a\"]");
    EXPECT_EQ(ui_web_font_demands(c.context, nullptr, 0), 2u);
}

namespace {

struct TempDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("ui_fonts_dir_" + std::to_string(::getpid()) + "_" + std::to_string(rand()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path / "locked", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

TEST(FontInterface, WholeFilesAreCappedBeforeReading) {
    TempDir dir;
    auto huge = dir.path / "huge.ttf";
    {
        std::ofstream out(huge, std::ios::binary);
        auto bytes = fixtureBytes("SigSans-Regular.ttf");
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A sparse file one byte over the cap: refused from its size, never read.
    std::filesystem::resize_file(huge, (128u << 20) + 1);
    Context c;
    EXPECT_EQ(c.registerFile(huge.string()), -1);
    EXPECT_FALSE(ui_web::text::FontStore::isolatedFaceBytes(huge.string(), 0));
    std::filesystem::resize_file(huge, 128u << 20);
    EXPECT_EQ(c.registerFile(huge.string()), 1);
}

TEST(FontInterface, DirectoryRegistrationSkipsWhatItCannotRead) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "a" / "nested");
    std::filesystem::create_directories(dir.path / "locked");
    std::filesystem::copy_file(fixture("SigSans-Regular.ttf"), dir.path / "a" / "one.ttf");
    std::filesystem::copy_file(fixture("SigGreek-Regular.ttf"), dir.path / "a" / "nested" / "two.ttf");
    std::filesystem::copy_file(fixture("SigSans-Bold.ttf"), dir.path / "locked" / "three.ttf");
    std::filesystem::copy_file(fixture("other/SigColl.ttc"), dir.path / "z.ttc");
    std::filesystem::create_symlink(dir.path / "missing.ttf", dir.path / "a" / "broken.ttf");
    std::filesystem::create_directory_symlink(dir.path, dir.path / "a" / "loop");
    std::ofstream(dir.path / "notes.txt") << "not a font";
    ASSERT_EQ(::mkfifo((dir.path / "pipe.ttf").c_str(), 0600), 0); // must not block the walk
    std::filesystem::permissions(dir.path / "locked", std::filesystem::perms::none);
    bool lockedReadable = ::access((dir.path / "locked").c_str(), R_OK) == 0; // root reads it anyway
    Context c;
    uint64_t registered = c.context->fonts->registerFontDirectory(dir.path.string());
    EXPECT_EQ(registered, lockedReadable ? 4u : 3u);
    EXPECT_TRUE(c.context->fonts->collection().hasFamily("Sig Greek"));
    EXPECT_TRUE(c.context->fonts->collection().hasFamily("Sig Coll"));
    EXPECT_EQ(c.context->fonts->registerFontDirectory((dir.path / "absent").string()), 0u);
}
