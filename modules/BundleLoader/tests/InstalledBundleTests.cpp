/*
 * Installs generated bundles into a scratch store and checks what the resulting InstalledBundle
 * answers. The fixture writes each generated bundle to its own source directory, installs it by
 * copy and hands back the shared bundle object. One test damages the installed files behind that
 * object and expects each later content read to notice. The other compares graph selection, URLs
 * and content lookups between two manifest forms.
 */
#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;
namespace fs = std::filesystem;

class InstalledBundleFixture : public ::testing::Test {
protected:
    // Returns null after a failed install. EXPECT_TRUE records the failure without leaving the
    // function, so callers assert on the pointer before using it.
    std::shared_ptr<const InstalledBundle> install(TestBundle bundle) {
        // The counter keeps sources apart (s0, s1, ...) while every install of a test shares one
        // store.
        const fs::path source = m_scratch.path() / ("s" + std::to_string(m_count++));
        bundle.write(source);
        const BundleInstaller installer(testing::testInstallerOptions(m_scratch.path() / "store"));
        auto result = installer.install(source, BundleInstallSource::copy);
        EXPECT_TRUE(result) << result.error().message;
        return result ? result->bundle : nullptr;
    }
    ScratchDirectory m_scratch;
    int m_count = 0;
};

TEST_F(InstalledBundleFixture, ReadContentVerifiesEveryRead) {
    TestBundle generated = TestBundle::make(BundleForm::profile3);
    // A listed file of zero bytes must read as an empty value, not as an error.
    generated.addAsset("assets/empty.bin", "", "application/octet-stream", "unknown");
    const auto bundle = install(generated);
    ASSERT_TRUE(bundle);

    auto logo = bundle->readContent("assets/logo.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ((*logo)->size(), generated.files.at("assets/logo.png").size());
    auto empty = bundle->readContent("assets/empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->empty());

    // Lookup is by exact listed path: the manifest and provenance files are not content, and a
    // name differing only in case does not match.
    for (const char* unlisted : {"game.json", "provenance.json", "assets/LOGO.png", "assets/none.png"}) {
        auto result = bundle->readContent(unlisted);
        ASSERT_FALSE(result) << unlisted;
        EXPECT_EQ(result.error().kind, BundleReadErrorKind::notListed);
        EXPECT_EQ(result.error().path, unlisted);
        EXPECT_EQ(result.error().message, "Content is not listed by the installed game manifest");
    }

    const fs::path file = bundle->path() / "assets/logo.png";
    const std::string original = testing::readFile(file);
    std::string changed = original;
    // Flipping one bit keeps the size, so only the digest can reveal this change.
    changed[0] ^= 1;
    struct Case {
        std::function<void()> damage;
        BundleReadErrorKind kind;
        std::string message; // prefix
    };
    // The first three cases cover same size, one byte short, and 1 << 20 = 1048576 bytes too long.
    // The last two change what the path itself refers to, hence an io error instead of an
    // integrity one.
    const Case cases[] = {
        {[&] { testing::writeFile(file, changed); }, BundleReadErrorKind::integrity,
         "Installed content failed byte-count or SHA-256 verification"},
        {[&] { testing::writeFile(file, original.substr(1)); }, BundleReadErrorKind::integrity,
         "Installed content failed byte-count or SHA-256 verification"},
        {[&] { testing::writeFile(file, original + std::string(1 << 20, 'x')); },
         BundleReadErrorKind::integrity, "Installed content failed byte-count or SHA-256 verification"},
        {[&] {
             fs::remove(file);
             fs::create_symlink(bundle->path() / "main.js", file);
         },
         BundleReadErrorKind::io, "Bundle files must be ordinary regular files"},
        {[&] { fs::remove(file); }, BundleReadErrorKind::io, "Failed to inspect bundle file: "},
    };
    for (const auto& [damage, kind, message] : cases) {
        damage();
        auto result = bundle->readContent("assets/logo.png");
        ASSERT_FALSE(result) << message;
        EXPECT_EQ(result.error().kind, kind);
        EXPECT_EQ(result.error().path, "assets/logo.png");
        EXPECT_TRUE(result.error().message.starts_with(message)) << result.error().message;
        // Remove before rewriting: after the symlink case a plain write would go through the link
        // and overwrite main.js. After the last case there is nothing to remove, which fs::remove
        // accepts.
        fs::remove(file);
        testing::writeFile(file, original);
    }
    EXPECT_TRUE(bundle->readContent("assets/logo.png"));

    // A directory swapped for a link to an identical copy is not followed.
    fs::copy(bundle->path() / "assets", m_scratch.path() / "elsewhere", fs::copy_options::recursive);
    // The real directory moves aside first, because the link needs its name. The linked bytes are
    // identical, so only the path check can refuse the read.
    fs::rename(bundle->path() / "assets", m_scratch.path() / "moved");
    fs::create_directory_symlink(m_scratch.path() / "elsewhere", bundle->path() / "assets");
    auto linked = bundle->readContent("assets/logo.png");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind, BundleReadErrorKind::io);
}

TEST_F(InstalledBundleFixture, GraphsUrlsAndLookups) {
    const auto v4 = install(TestBundle::make(BundleForm::profile3));
    const auto v5 = install(TestBundle::make(BundleForm::graph));
    ASSERT_TRUE(v4 && v5);

    auto browser = v4->selectGraph(BundleGraphKind::browser);
    ASSERT_FALSE(browser);
    EXPECT_EQ(browser.error().code, BundleGraphSelectionErrorCode::browserGraphUnavailable);
    EXPECT_EQ(browser.error().message,
              "Browser graph is unavailable for schema-v4 bundle 'demo-profile3'; rebuild it with the "
              "schema-v5 dual-graph builder migration (slice 3)");
    ASSERT_TRUE(v4->selectGraph(BundleGraphKind::inProcess));
    auto graph = v5->selectGraph(BundleGraphKind::browser);
    ASSERT_TRUE(graph);
    EXPECT_EQ((*graph)->entry.path, "graphs/browser/main.js");

    // The base URL carries the artifact identity, so different bundles get different URLs.
    const std::string base = std::string(kPackagedOrigin) + "/" + std::string(v5->artifactIdentity()) + "/";
    EXPECT_EQ(v5->baseUrl(), base);
    EXPECT_EQ(v5->sourceUrl(), base + "graphs/in-process/main.js");

    // Workers are found by their entry path; neither the source map path nor a bare name finds
    // one.
    EXPECT_NE(v4->worker("workers/audio.js"), nullptr);
    EXPECT_EQ(v4->worker("workers/audio.js.map"), nullptr);
    EXPECT_EQ(v4->worker("audio"), nullptr);
    ASSERT_NE(v4->initialDocument(), nullptr);
    EXPECT_EQ(v4->initialDocument()->path, "index.html");
    EXPECT_EQ(v4->styles().size(), 1u);
    ASSERT_NE(v4->content("styles/site.css"), nullptr);
    EXPECT_EQ(v4->content("styles/site.css")->role, BundleContentRole::stylesheet);
    EXPECT_EQ(v4->content("game.json"), nullptr);
    EXPECT_EQ(v4->contents().front().path, "main.js");
}

} // namespace
} // namespace tovarin::bundle_loader
