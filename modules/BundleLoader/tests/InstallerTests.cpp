// The installer's public operations on real directories: install, load,
// peek and uninstall, for every manifest form.

#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;
namespace fs = std::filesystem;

// Used as the streamed message of assertions. GoogleTest evaluates that message only on failure,
// so error() is not called on a result that holds a value.
std::string describe(const BundleInstallError& error) {
    return std::string(bundleInstallErrorCodeName(error.code)) + " at " + error.path.string() + ": " +
           error.message;
}

class InstallerForms : public ::testing::TestWithParam<BundleForm> {};

// The steps build on each other: the second install needs the published bundle, load needs it
// still present, and the two uninstalls see it first present and then gone.
TEST_P(InstallerForms, InstallsOnceThenAdoptsAndLoadsAndUninstalls) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(GetParam());
    bundle.write(scratch.path() / "source");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));

    auto first = installer.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_TRUE(first) << describe(first.error());
    EXPECT_EQ(first->disposition, BundleInstallDisposition::published);
    EXPECT_EQ(first->bundle->artifactIdentity(), bundle.identity());
    EXPECT_EQ(first->bundle->path(), scratch.path() / "store" / "bundles" / bundle.identity());
    // Staging must be empty after publishing. fs::is_empty throws on a missing path, so this also
    // requires the .staging directory itself to remain.
    EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));

    // An unchanged source has the same identity and therefore the same destination, so the
    // existing bundle is adopted at the same path.
    auto second = installer.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_EQ(second->disposition, BundleInstallDisposition::alreadyInstalled);
    EXPECT_EQ(second->bundle->artifactIdentity(), bundle.identity());
    EXPECT_EQ(second->bundle->path(), first->bundle->path());

    auto loaded = installer.load(bundle.identity());
    ASSERT_TRUE(loaded) << describe(loaded.error());
    EXPECT_EQ(loaded->get()->manifest().id, bundle.manifest["id"].get<std::string>());
    EXPECT_EQ(loaded->get()->contents().size(), first->bundle->contents().size());

    auto peeked = installer.peekManifest(scratch.path() / "source");
    ASSERT_TRUE(peeked) << describe(peeked.error());
    EXPECT_EQ(peeked->id, bundle.manifest["id"].get<std::string>());

    auto removed = installer.uninstall(bundle.identity());
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    // Uninstalling an absent bundle is not an error: the result holds a value, and that value is
    // false.
    auto again = installer.uninstall(bundle.identity());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_FALSE(fs::exists(scratch.path() / "store" / "bundles" / bundle.identity()));
}

// Runs the sequence once per form, with the form's name as the test suffix so that a failure shows
// which manifest form broke.
INSTANTIATE_TEST_SUITE_P(EveryForm, InstallerForms, ::testing::ValuesIn(testing::kAllForms),
                         [](const auto& info) { return std::string(testing::formName(info.param)); });

TEST(Installer, TimingLinesCountEveryFileOfTheSource) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile3);
    bundle.write(scratch.path() / "source");
    const std::size_t files = bundle.files.size() + 2; // with game.json and provenance.json
    // Eight slots are more than the two lines expected, so an extra log line would show up in the
    // size check instead of pushing out an older one.
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    // Only the message text is kept; a timestamp or level in front would defeat the starts_with
    // checks below.
    sink->set_pattern("%v");
    const auto previous = spdlog::default_logger();
    // The default logger is global to the process, so the installer's lines reach the sink only
    // while this replacement is in place.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("Brevane", sink));
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    // The && runs the installs in order and stops if the first fails. The first publishes and the
    // second adopts, which gives one timing line of each disposition.
    const bool installed =
        installer.install(scratch.path() / "source", BundleInstallSource::copy).has_value() &&
        installer.install(scratch.path() / "source", BundleInstallSource::copy).has_value();
    // Restore the logger before any ASSERT: a failing ASSERT returns from the test at once and
    // would leave later tests logging into this sink.
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(installed);
    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(
        "Bundle install timing | disposition=published files=" + std::to_string(files) + " sourceVerifyMs="))
        << lines[0];
    EXPECT_NE(lines[0].find(" totalMs="), std::string::npos);
    EXPECT_TRUE(lines[1].starts_with("Bundle install timing | disposition=already-installed files=" +
                                     std::to_string(files) + " sourceVerifyMs="))
        << lines[1];
    // The adopting install also reports the time spent verifying the bundle already at the
    // destination.
    EXPECT_NE(lines[1].find(" destinationVerifyMs="), std::string::npos);
}

TEST(Installer, RefusesMalformedIdentitiesForLoadAndUninstall) {
    ScratchDirectory scratch;
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    const std::string valid(64, 'a');
    // One rule broken per case: too short, too long, uppercase, and a letter outside a-f. The last
    // is "../" plus 61 characters, 64 in all, so the length check passes and only the character
    // check can refuse it.
    for (const std::string& identity : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                        valid.substr(0, 63) + "g", std::string("../") + valid.substr(3)}) {
        auto loaded = installer.load(identity);
        ASSERT_FALSE(loaded) << identity;
        EXPECT_EQ(loaded.error().code, BundleInstallErrorCode::identityMismatch);
        // The error names the bundles directory, not a path joined from the malformed identity.
        EXPECT_EQ(loaded.error().path, scratch.path() / "store" / "bundles");
        EXPECT_EQ(loaded.error().message,
                  "Installed bundle identity must be 64 lowercase hexadecimal characters");
        auto removed = installer.uninstall(identity);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().code, BundleInstallErrorCode::identityMismatch);
    }
    // A well-formed identity with no bundle passes the format check and fails only at the file
    // system, so the code and path differ from the cases above.
    auto missing = installer.load(valid);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, BundleInstallErrorCode::ioFailure);
    EXPECT_EQ(missing.error().path, scratch.path() / "store" / "bundles" / valid);
    EXPECT_TRUE(missing.error().message.starts_with("Failed to inspect bundle directory: "))
        << missing.error().message;
}

TEST(Installer, LoadRefusesAlteredOrRenamedBundles) {
    ScratchDirectory scratch;
    TestBundle bundle = TestBundle::make(BundleForm::profile3);
    bundle.write(scratch.path() / "source");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    auto installed = installer.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_TRUE(installed) << describe(installed.error());
    const fs::path directory = installed->bundle->path();

    // A consistent bundle under another identity's name.
    const std::string otherName(64, 'b');
    // The content stays intact and only the directory name is wrong, so the refusal must come from
    // comparing the computed identity with the name.
    fs::rename(directory, directory.parent_path() / otherName);
    auto renamed = installer.load(otherName);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code, BundleInstallErrorCode::identityMismatch);
    EXPECT_EQ(renamed.error().message,
              "Installed directory identity does not match its content-addressed name");
    // Put the right name back, so that the next load can fail only because of the changed bytes.
    fs::rename(directory.parent_path() / otherName, directory);

    // Same size, other bytes.
    std::string logo = testing::readFile(directory / "assets/logo.png");
    // Flipping the lowest bit of the last byte leaves the length alone, so a size comparison would
    // miss it.
    logo.back() ^= 1;
    testing::writeFile(directory / "assets/logo.png", logo);
    auto altered = installer.load(bundle.identity());
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().code, BundleInstallErrorCode::digestMismatch);

    // The damaged destination is never replaced by a later install.
    auto reinstall = installer.install(scratch.path() / "source", BundleInstallSource::copy);
    // The source is still good, but its destination is occupied by the damaged bundle. The install
    // reports that conflict, and its message carries the verification failure found there.
    ASSERT_FALSE(reinstall);
    EXPECT_EQ(reinstall.error().code, BundleInstallErrorCode::invalidDestination);
    EXPECT_TRUE(reinstall.error().message.starts_with(
        "Immutable bundle destination exists but is invalid: Manifest SHA-256"))
        << reinstall.error().message;
    // The altered bytes are still in place, which shows that the refused install did not write
    // over them.
    EXPECT_EQ(testing::readFile(directory / "assets/logo.png"), logo);
}

TEST(Installer, EmptyDirectoryOrLinkAtTheDestinationIsInvalid) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile2);
    bundle.write(scratch.path() / "source");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    const fs::path destination = scratch.path() / "store" / "bundles" / bundle.identity();
    // The first pass puts an empty directory at the destination, the second a link to a valid
    // bundle. Even the link, whose target has the right content, must not be adopted.
    for (const bool link : {false, true}) {
        // Creates the store's parents on the first pass and does nothing on the second, when they
        // already exist.
        fs::create_directories(destination.parent_path());
        if (link) {
            fs::create_directory_symlink(scratch.path() / "source", destination);
        } else {
            fs::create_directory(destination);
        }
        auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, BundleInstallErrorCode::invalidDestination);
        EXPECT_EQ(result.error().path, destination);
        // Removes the empty directory, or the link itself without touching the source it points
        // to. fs::remove throws on a directory with content, so a refused install that left files
        // there would also fail the test.
        fs::remove(destination);
    }
}

TEST(Installer, SharedInstallNeedsReadOnlySourcesAndSealsTheCopies) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile2);
    const fs::path source = scratch.path() / "source";
    bundle.write(source);
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));

    // The source files still have the permissions they were written with, so the shared install
    // must refuse them.
    auto writable = installer.install(source, BundleInstallSource::shared);
    ASSERT_FALSE(writable);
    EXPECT_EQ(writable.error().code, BundleInstallErrorCode::storeFailure);
    EXPECT_EQ(writable.error().message, "Shared bundle sources must be read-only");
    EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));

    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        // Only regular files lose their write bits; directories keep their permissions, and the
        // shared install accepts that.
        if (entry.is_regular_file())
            fs::permissions(entry.path(),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    auto shared = installer.install(source, BundleInstallSource::shared);
    ASSERT_TRUE(shared) << describe(shared.error());
    // Inspects the published bundle rather than the source: the installed files must be read-only
    // too.
    for (const auto& entry : fs::recursive_directory_iterator(shared->bundle->path())) {
        if (!entry.is_regular_file())
            continue;
        // Masking with the three write bits leaves the read and execute bits out of the
        // comparison.
        EXPECT_EQ(fs::status(entry.path()).permissions() &
                      (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none)
            << entry.path();
    }
}

// A shared source is verified once, where it is staged: installed, then adopted as already
// installed, and a broken one refused with the error a copied one gets, leaving nothing staged.
TEST(Installer, SharedSourcesAreVerifiedWhereTheyAreStaged) {
    // Shared installs refuse writable files, so each source goes through this before installing;
    // otherwise the permission error would hide the damage under test.
    const auto readOnly = [](const fs::path& root) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                fs::permissions(entry.path(),
                                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    };
    // Makes the file writable for its owner, then replaces its content. The temporary stream
    // closes at the end of the statement, so the bytes are on file before the install starts. The
    // file stays writable until readOnly runs.
    const auto rewrite = [](const fs::path& file, const std::string& bytes) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    // One damage per case, to the written source; none for the good source.
    const std::pair<const char*, std::function<void(const fs::path&)>> damages[] = {
        {"none", [](const fs::path&) {}},
        {"manifest not JSON", [&](const fs::path& source) { rewrite(source / "game.json", "{"); }},
        {"a content file changed",
         [&](const fs::path& source) {
             // Directory iteration order is unspecified, so whichever content file comes first is
             // damaged. The manifest and provenance are passed over because this case is about
             // content.
             for (const auto& entry : fs::recursive_directory_iterator(source)) {
                 const std::string name = entry.path().filename().string();
                 if (entry.is_regular_file() && name != "game.json" && name != "provenance.json") {
                     std::ifstream in(entry.path(), std::ios::binary);
                     std::string bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                     // One flipped bit keeps the byte count, leaving only the digest to differ.
                     // Indexing the first byte relies on the file not being empty.
                     bytes[0] = static_cast<char>(bytes[0] ^ 1);
                     rewrite(entry.path(), bytes);
                     return;
                 }
             }
         }},
        {"a content file missing",
         [](const fs::path& source) {
             for (const auto& entry : fs::recursive_directory_iterator(source)) {
                 const std::string name = entry.path().filename().string();
                 if (entry.is_regular_file() && name != "game.json" && name != "provenance.json") {
                     fs::remove(entry.path());
                     // Leave after one removal: exactly one file goes missing, and the iterator is
                     // not advanced over a tree that was just changed.
                     return;
                 }
             }
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // Hides the outer scratch directory, so every case starts with its own source and empty
        // stores.
        ScratchDirectory scratch;
        const TestBundle bundle = TestBundle::make(BundleForm::profile2);
        const fs::path source = scratch.path() / "source";
        bundle.write(source);
        damage(source);
        // Must come after the damage, since rewrite leaves its file writable.
        readOnly(source);
        // The copying installer sets the expected outcome. It has its own store, because in a
        // common one the shared install would find the bundle already installed and could not
        // report it as published.
        const BundleInstaller copier(testing::testInstallerOptions(scratch.path() / "copied"));
        const auto copied = copier.install(source, BundleInstallSource::copy);
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        const auto shared = installer.install(source, BundleInstallSource::shared);
        EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
        // Both ways of installing must agree on success or failure; the copied result then decides
        // which checks apply.
        ASSERT_EQ(bool(shared), bool(copied));
        if (!copied) {
            // Only the error codes are compared, so the two ways may word their messages or choose
            // their paths differently.
            EXPECT_EQ(shared.error().code, copied.error().code) << describe(shared.error());
            EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
            continue;
        }
        EXPECT_EQ(shared->disposition, BundleInstallDisposition::published);
        EXPECT_EQ(shared->bundle->artifactIdentity(), bundle.identity());
        // Adopting an installed bundle from a shared source must clear its staging as well, which
        // the check at the end of this block covers.
        const auto again = installer.install(source, BundleInstallSource::shared);
        ASSERT_TRUE(again) << describe(again.error());
        EXPECT_EQ(again->disposition, BundleInstallDisposition::alreadyInstalled);
        EXPECT_EQ(again->bundle->path(), shared->bundle->path());
        EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
    }
}

TEST(Installer, StoreRootThatIsALinkIsRefused) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile2);
    bundle.write(scratch.path() / "source");
    // The link points to a real, empty directory, so the refusal is due to the link itself and not
    // to a missing target. That directory must still be empty afterwards.
    fs::create_directory(scratch.path() / "real-store");
    fs::create_directory_symlink(scratch.path() / "real-store", scratch.path() / "store");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BundleInstallErrorCode::notRegularFile);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "real-store"));
}

TEST(Installer, ConstructionNeedsTheRequiredPathsAndReadableSchemas) {
    ScratchDirectory scratch;
    auto options = testing::testInstallerOptions(scratch.path() / "store");
    // Clearing one required path is enough to make the constructor throw. FAIL covers the opposite
    // outcome, where construction succeeds and no exception arrives.
    options.provenanceSchemaPath.clear();
    try {
        BundleInstaller installer(options);
        FAIL() << "constructed without a provenance schema";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Bundle store and schema paths are required");
    }

    // Start again from complete options, so that the missing game schema is the only fault.
    // Construction itself reads the schema, so the error appears before any install.
    options = testing::testInstallerOptions(scratch.path() / "store");
    options.gameSchemaPath = scratch.path() / "missing.schema.json";
    try {
        BundleInstaller installer(options);
        FAIL() << "constructed with a missing schema";
    } catch (const std::invalid_argument& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Failed to inspect bundle file: ")) << error.what();
    }

    // An array is valid JSON, so this gets past parsing and is refused for not being an object.
    testing::writeFile(scratch.path() / "array.schema.json", "[]");
    options.gameSchemaPath = scratch.path() / "array.schema.json";
    try {
        BundleInstaller installer(options);
        FAIL() << "constructed with an array schema";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Bundle schema must be a JSON object: " + (scratch.path() / "array.schema.json").string());
    }
}

TEST(Installer, PeekManifestRefusesLinksMissingAndEmptyManifests) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile3);
    bundle.write(scratch.path() / "source");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));

    // The link leads to a valid bundle, so following it would succeed; the link alone must cause
    // the refusal.
    fs::create_directory_symlink(scratch.path() / "source", scratch.path() / "link");
    auto link = installer.peekManifest(scratch.path() / "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, BundleInstallErrorCode::notRegularFile);

    fs::create_directory(scratch.path() / "empty");
    auto missing = installer.peekManifest(scratch.path() / "empty");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, BundleInstallErrorCode::ioFailure);
    EXPECT_TRUE(missing.error().message.starts_with("Failed to inspect bundle file: "))
        << missing.error().message;

    // An existing manifest of zero bytes is a JSON error, whereas the absent one above is an io
    // error.
    testing::writeFile(scratch.path() / "empty" / "game.json", "");
    auto empty = installer.peekManifest(scratch.path() / "empty");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, BundleInstallErrorCode::invalidJson);
    EXPECT_EQ(empty.error().message, "Invalid JSON in game.json: document is empty");
}

TEST(Installer, ProfileTwoWorkerFilesAreRequired) {
    ScratchDirectory scratch;
    TestBundle bundle = TestBundle::make(BundleForm::profile2);
    // The manifest describes a worker entry and its source map, but neither is added to
    // bundle.files, so the written source lacks both.
    bundle.manifest["workers"] = {
        {{"entry", TestBundle::descriptor("workers/w.js", "x", "text/javascript", "worker-entry")},
         {"sourceMap",
          TestBundle::descriptor("workers/w.js.map", "{}", "application/json", "worker-source-map")}}};
    bundle.write(scratch.path() / "source");
    const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
    auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BundleInstallErrorCode::missingFile);
    EXPECT_FALSE(fs::exists(scratch.path() / "store" / "bundles" / bundle.identity()));
}

// A profile-two manifest that names an initial document, under a game schema that lets it through
// (the player's refuses it): the installer still answers an install error, with the file present or
// not, and publishes nothing.
TEST(Installer, ProfileTwoInitialDocumentIsRefusedCleanly) {
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "file present" : "file absent");
        ScratchDirectory scratch;
        // An empty JSON Schema accepts any document, so the manifest reaches the installer's own
        // checks instead of failing schema validation.
        testing::writeFile(scratch.path() / "open-schema.json", "{}\n");
        auto options = testing::testInstallerOptions(scratch.path() / "store");
        options.gameSchemaPath = scratch.path() / "open-schema.json";
        TestBundle bundle = TestBundle::make(BundleForm::profile2);
        const std::string document = "<!doctype html><html><head><title>Demo</title></head><body></body></html>\n";
        // The descriptor is built from the same text that is written below, so when the file is
        // present its size and digest agree with the manifest.
        bundle.manifest["initialDocument"] =
            TestBundle::descriptor("index.html", document, "text/html", "initial-document");
        if (withFile)
            bundle.files["index.html"] = document;
        bundle.write(scratch.path() / "source");
        const BundleInstaller installer(options);
        auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
        ASSERT_FALSE(result);
        // The document is no content file of this form: present it is unlisted, absent it is missing.
        EXPECT_EQ(result.error().code, withFile ? BundleInstallErrorCode::unlistedFile : BundleInstallErrorCode::missingFile)
            << describe(result.error());
        EXPECT_EQ(result.error().message, withFile ? "Artifact contains an unlisted regular file: index.html"
                                                   : "Artifact is missing required file index.html");
        EXPECT_FALSE(fs::exists(scratch.path() / "store" / "bundles" / bundle.identity()));
    }
}

TEST(Installer, BrowserGraphKindSkipsTheBuiltinSelection) {
    ScratchDirectory scratch;
    TestBundle bundle = TestBundle::make(BundleForm::profile3);
    // Names a dependency the host has no provider for, which matters only to an installer that
    // selects built-in modules.
    bundle.manifest["dependencies"] = {
        {{"name", "box2d"}, {"version", "1"}, {"integrity", "sha512-x"}, {"providerId", "none"}}};
    bundle.write(scratch.path() / "source");

    // Default options select built-ins during install, so the unknown dependency stops it.
    const BundleInstaller inProcess(testing::testInstallerOptions(scratch.path() / "store"));
    auto refused = inProcess.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, BundleInstallErrorCode::builtinDependency);
    EXPECT_EQ(refused.error().message, "Host has no built-in provider for box2d");

    // Source and store are the same as before, so the graph kind is the only difference between
    // the refusal and this success.
    const BundleInstaller browser(
        testing::testInstallerOptions(scratch.path() / "store", BundleGraphKind::browser));
    auto installed = browser.install(scratch.path() / "source", BundleInstallSource::copy);
    ASSERT_TRUE(installed) << describe(installed.error());
    // The dependency is still in the manifest, but with selection skipped no built-in module is
    // recorded for the bundle.
    EXPECT_TRUE(installed->bundle->builtinModules().empty());
}

} // namespace
} // namespace tovarin::bundle_loader
