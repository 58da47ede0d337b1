/*
 * Checks how relative paths are mapped onto a root directory and an optional fallback, how
 * absolute paths are turned back into relative ones, and a few plain path helpers. The fixture
 * builds both directories in a scratch area and points FileSystem at the root, and the tests then
 * create files step by step to see which candidate wins. Results depend on which files exist at
 * that moment, so the order of the touch calls matters.
 */
#include "OsFileTestSupport.h"
#include "os/FileSystemRoot.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using os::FileSystem;
using os::test::ScratchDirectory;
using os::test::writePlainFile;

// The root is process-wide: every test sets its own and puts the old one back.
class FileSystemRootTest : public testing::Test {
protected:
    void SetUp() override {
        // The old root must be read before setRoot overwrites it, or TearDown would have nothing
        // to restore.
        m_previousRoot = FileSystem::getRoot();
        root = scratch / "R";
        fallback = scratch / "F";
        fs::create_directories(root);
        fs::create_directories(fallback);
        FileSystem::setRoot(root);
        FileSystem::setFallbackRoot(std::nullopt);
    }
    void TearDown() override {
        FileSystem::setRoot(m_previousRoot);
        FileSystem::setFallbackRoot(std::nullopt);
    }

    // Creates missing parent directories too. The content is irrelevant, as path resolution looks
    // only at existence.
    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        writePlainFile(path, "x");
    }

    ScratchDirectory scratch;
    fs::path root;
    fs::path fallback;

private:
    fs::path m_previousRoot;
};

TEST_F(FileSystemRootTest, AbsoluteAndEmptyPathsAreOnlyNormalised) {
    EXPECT_EQ(FileSystem::resolveExternalPath("/etc/x/../y"), fs::path("/etc/y"));
    EXPECT_EQ(FileSystem::resolveExternalPath(""), fs::path());
}

TEST_F(FileSystemRootTest, RootThenBuiltinAliasThenFallbackThenPrimary) {
    touch(root / "builtin" / "a.txt");
    // Nothing exists at root/bre_vane/builtin yet, so the leading "bre_vane" is dropped and the
    // file directly under root/builtin is found.
    EXPECT_EQ(FileSystem::resolveExternalPath("bre_vane/builtin/a.txt"), root / "builtin" / "a.txt");
    EXPECT_EQ(FileSystem::resolveExternalPath("bre_vane/builtin"), root / "builtin");
    // The path is normalised before the alias is compared: "./bre_vane/x/../builtin/a.txt" turns
    // into "bre_vane/builtin/a.txt".
    EXPECT_EQ(FileSystem::resolveExternalPath("./bre_vane/x/../builtin/a.txt"), root / "builtin" / "a.txt");
    // The alias is exact, case included.
    EXPECT_EQ(FileSystem::resolveExternalPath("Bre_Vane/builtin/a.txt"),
              root / "Bre_Vane" / "builtin" / "a.txt");

    // Once the literal path exists it takes precedence over the alias.
    touch(root / "bre_vane" / "builtin" / "a.txt");
    EXPECT_EQ(FileSystem::resolveExternalPath("bre_vane/builtin/a.txt"),
              root / "bre_vane" / "builtin" / "a.txt");

    FileSystem::setFallbackRoot(fallback);
    touch(fallback / "img" / "x.png");
    EXPECT_EQ(FileSystem::resolveExternalPath("img/x.png"), fallback / "img" / "x.png");
    // A file found nowhere gets its path under the root, never one under the fallback.
    EXPECT_EQ(FileSystem::resolveExternalPath("img/missing.png"), root / "img" / "missing.png");
    touch(fallback / "builtin" / "only-in-fallback.txt");
    // The alias applies in the fallback directory as well.
    EXPECT_EQ(FileSystem::resolveExternalPath("bre_vane/builtin/only-in-fallback.txt"),
              fallback / "builtin" / "only-in-fallback.txt");

    // The root wins over the fallback.
    touch(root / "img" / "x.png");
    EXPECT_EQ(FileSystem::resolveExternalPath("img/x.png"), root / "img" / "x.png");
}

TEST_F(FileSystemRootTest, FallbackEqualToTheRootGivesThePrimaryPath) {
    // Normalisation works on the text alone, so `sub` need not exist. The result keeps a trailing
    // slash, which the next line has to reproduce.
    FileSystem::setFallbackRoot(root / "." / "sub" / "..");
    EXPECT_EQ(FileSystem::getFallbackRoot(), (root / "").lexically_normal());
    EXPECT_EQ(FileSystem::resolveExternalPath("none.txt"), root / "none.txt");
}

TEST_F(FileSystemRootTest, FallbackGuardsNestAndStayOnTheirThread) {
    const fs::path g = "/g";
    const fs::path f = "/f/./x/..";
    FileSystem::setFallbackRoot(fs::path("/before"));
    {
        os::ScopedFileSystemFallbackRoot outer(g);
        EXPECT_EQ(FileSystem::getFallbackRoot(), g);
        {
            os::ScopedFileSystemFallbackRoot inner(f);
            EXPECT_EQ(FileSystem::getFallbackRoot(), fs::path("/f/"));
            std::optional<fs::path> seenElsewhere = fs::path("unset");
            // The fallback is kept per thread: the new one sees neither the guards nor "/before".
            // Work handed to another thread must set its own.
            std::thread other([&] { seenElsewhere = FileSystem::getFallbackRoot(); });
            other.join();
            EXPECT_EQ(seenElsewhere, std::nullopt);
        }
        EXPECT_EQ(FileSystem::getFallbackRoot(), g);
        {
            // An empty guard hides the outer fallback instead of letting it show through, and its
            // end brings the outer one back.
            os::ScopedFileSystemFallbackRoot cleared(std::nullopt);
            EXPECT_EQ(FileSystem::getFallbackRoot(), std::nullopt);
        }
        EXPECT_EQ(FileSystem::getFallbackRoot(), g);
    }
    EXPECT_EQ(FileSystem::getFallbackRoot(), fs::path("/before"));
}

TEST_F(FileSystemRootTest, RelativeToRootPrefersAContainedFallbackPath) {
    FileSystem::setFallbackRoot(fs::path("/a"));
    // The input is normalised to /a/c and measured from the fallback, although the root is still
    // the scratch directory.
    EXPECT_EQ(FileSystem::relativeToRoot("/a/b/../c"), fs::path("c"));

    FileSystem::setRoot("/x");
    EXPECT_EQ(FileSystem::relativeToRoot("/x/y"), fs::path("y")); // outside the fallback
    // Inside neither directory: the answer is then relative to the root and may climb out of it.
    EXPECT_EQ(FileSystem::relativeToRoot("/z"), fs::path("../z"));
    FileSystem::setFallbackRoot(std::nullopt);
    EXPECT_EQ(FileSystem::relativeToRoot("/x/y/z"), fs::path("y/z"));
    EXPECT_EQ(FileSystem::relativeToRoot("relative"), std::nullopt);
    EXPECT_EQ(FileSystem::relativeToRoot("/x"), fs::path("."));
}

TEST(FileSystem, ExtensionsCharactersAndVolumes) {
    // Only the last extension counts, in lower case and with its dot. A leading dot starts a
    // hidden name, a trailing one gives ".", and dots in directory names are ignored.
    const struct {
        const char* path;
        std::optional<std::string> extension;
    } cases[] = {
        {"photo.PNG", ".png"},        {"archive.tar.GZ", ".gz"},  {"README", std::nullopt},
        {"A.JPEG", ".jpeg"},          {".profile", std::nullopt}, {"name.", "."},
        {"dir.d/file", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystem::getExtension(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(FileSystem::getForbiddenCharacters(), "\\/:*?\"<>|");
    EXPECT_TRUE(FileSystem::getVolumes().empty());
}

} // namespace
