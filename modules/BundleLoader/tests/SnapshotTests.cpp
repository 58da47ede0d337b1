// Whole-file reads and the artifact snapshot on real trees: links, special
// files, collisions and files that change under the reader.

#include "InstallerInternal.h"
#include "TestBundles.h"
#include "os/Sha256.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarin::bundle_loader {
namespace {

using testing::ScratchDirectory;
namespace fs = std::filesystem;

// Runs the function and returns its InstallFailure by value, so that a test can check code and
// message together. Other exception types pass through to gtest.
template <typename Function> InstallFailure failureOf(Function&& function) {
    try {
        function();
    } catch (const InstallFailure& failure) {
        return failure;
    }
    // FAIL() can't be used here because it returns without a value. ADD_FAILURE() records the
    // failure and lets the function go on to return a placeholder.
    ADD_FAILURE() << "no failure";
    return InstallFailure(BundleInstallErrorCode::ioFailure, {}, "");
}

TEST(ReadRegularFile, ReadsFilesAndRefusesEverythingElse) {
    ScratchDirectory scratch;
    const fs::path file = scratch.path() / "f";
    testing::writeFile(file, "hello");
    testing::writeFile(scratch.path() / "empty", "");
    // The link's target is a readable ordinary file, so a refusal can only be due to the link
    // itself.
    fs::create_symlink(file, scratch.path() / "link");
    // A plain blocking open of a pipe for reading waits for a writer, and this one has none; a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);

    const auto bytes = readRegularFile(file);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "hello");
    // An empty file is a valid result, not an error.
    EXPECT_TRUE(readRegularFile(scratch.path() / "empty").empty());

    for (const fs::path& special :
         {scratch.path() / "link", scratch.path(), scratch.path() / "fifo", fs::path("/dev/null")}) {
        const auto failure = failureOf([&] { (void)readRegularFile(special); });
        EXPECT_EQ(failure.code, BundleInstallErrorCode::notRegularFile) << special;
        EXPECT_EQ(failure.message, "Bundle files must be ordinary regular files");
    }
    // A missing file is an I/O failure, kept apart from the code for entries of the wrong kind.
    const auto missing = failureOf([&] { (void)readRegularFile(scratch.path() / "none"); });
    EXPECT_EQ(missing.code, BundleInstallErrorCode::ioFailure);
    // The tail is taken from the standard library because the system's wording differs between
    // platforms.
    EXPECT_EQ(missing.message, "Failed to inspect bundle file: " +
                                   std::make_error_code(std::errc::no_such_file_or_directory).message());
    // The cap is compared before anything is allocated.
    const auto large =
        failureOf([&] { (void)readRegularFile(file, 4, BundleInstallErrorCode::invalidJson); });
    // Five bytes exceed the cap of 4, and the failure carries the code the caller passed in.
    EXPECT_EQ(large.code, BundleInstallErrorCode::invalidJson);
}

TEST(Snapshot, RecordsFilesAndDirectoriesIncludingEmptyOnes) {
    ScratchDirectory scratch;
    testing::writeFile(scratch.path() / "game.json", "{}");
    testing::writeFile(scratch.path() / "assets/x/y.png", "12345");
    fs::create_directories(scratch.path() / "empty");
    const auto snapshot = snapshotArtifact(scratch.path());
    // Only regular files are counted here, so the empty directory doesn't appear.
    ASSERT_EQ(snapshot.files.size(), 2u);
    EXPECT_EQ(snapshot.files.at("assets/x/y.png").size, 5u);
    EXPECT_EQ(snapshot.files.at("assets/x/y.png").path, scratch.path() / "assets/x/y.png");
    // Parents are listed one by one, as assets and assets/x, and an empty directory is kept
    // although no file path mentions it. The root itself isn't listed.
    EXPECT_EQ(snapshot.directories, (std::set<std::string, std::less<>>{"assets", "assets/x", "empty"}));
}

TEST(Snapshot, RefusesLinksSpecialFilesCollisionsAndBadNames) {
    struct Case {
        const char* name;
        // Builds the offending tree inside a scratch directory that starts out empty.
        std::function<void(const fs::path&)> prepare;
        BundleInstallErrorCode code;
        std::string message; // prefix
    };
    // The two collision cases need a file system that tells upper and lower case apart; otherwise
    // both spellings would name the same entry. Their messages stop before the colliding name,
    // because the order in which a directory is listed isn't fixed and either spelling may be met
    // second. The newline case also stops before the name, so it doesn't pin how the newline is
    // shown.
    const Case cases[] = {
        {"link inside",
         [](const fs::path& r) {
             // The target is an ordinary file of the same bundle, so staying inside the tree
             // doesn't make a link acceptable.
             testing::writeFile(r / "a", "x");
             fs::create_symlink(r / "a", r / "b");
         },
         BundleInstallErrorCode::notRegularFile,
         "Symlinks, junctions, and reparse points are forbidden in bundles"},
        {"dangling link", [](const fs::path& r) { fs::create_symlink(r / "none", r / "b"); },
         BundleInstallErrorCode::notRegularFile,
         "Symlinks, junctions, and reparse points are forbidden in bundles"},
        {"directory link",
         [](const fs::path& r) {
             fs::create_directories(r / "d");
             fs::create_directory_symlink(r / "d", r / "e");
         },
         BundleInstallErrorCode::notRegularFile,
         "Symlinks, junctions, and reparse points are forbidden in bundles"},
        {"fifo", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "p").c_str(), 0600), 0); },
         BundleInstallErrorCode::notRegularFile, "Artifact tree contains a non-regular filesystem entry"},
        {"case collision",
         [](const fs::path& r) {
             testing::writeFile(r / "assets/Logo.png", "1");
             testing::writeFile(r / "assets/logo.png", "2");
         },
         BundleInstallErrorCode::pathCollision,
         "Artifact paths collide after normalization and ASCII case folding: assets/"},
        {"file beside a directory",
         [](const fs::path& r) {
             // The clash is between a file and a directory: a and A fold to the same name although
             // b is the only file below A.
             testing::writeFile(r / "a", "1");
             testing::writeFile(r / "A/b", "2");
         },
         BundleInstallErrorCode::pathCollision,
         "Artifact paths collide after normalization and ASCII case folding: "},
        {"space in a name", [](const fs::path& r) { testing::writeFile(r / "a b", "1"); },
         BundleInstallErrorCode::invalidPath,
         "Logical content path contains a control character or space: a b"},
        {"reserved top-level name", [](const fs::path& r) { fs::create_directories(r / "__x"); },
         BundleInstallErrorCode::invalidPath,
         "Logical content path begins with the reserved '__' prefix: __x"},
        {"newline in a name", [](const fs::path& r) { testing::writeFile(r / "a\nb", "1"); },
         BundleInstallErrorCode::invalidPath, "Logical content path contains a control character or space: "},
    };
    for (const auto& [name, prepare, code, message] : cases) {
        SCOPED_TRACE(name);
        // A new directory for each case, so one case's entries can't cause the next one's failure.
        ScratchDirectory scratch;
        prepare(scratch.path());
        const auto failure = failureOf([&] { (void)snapshotArtifact(scratch.path()); });
        EXPECT_EQ(failure.code, code);
        EXPECT_TRUE(failure.message.starts_with(message)) << failure.message;
    }
}

TEST(Snapshot, RootMustBeAnOrdinaryDirectory) {
    ScratchDirectory scratch;
    fs::create_directories(scratch.path() / "real");
    // The target is a proper directory, so following the link would succeed and hide the problem.
    fs::create_directory_symlink(scratch.path() / "real", scratch.path() / "link");
    const auto link = failureOf([&] { (void)snapshotArtifact(scratch.path() / "link"); });
    EXPECT_EQ(link.code, BundleInstallErrorCode::notRegularFile);
    // The root has its own message, different from the one for links found inside the tree.
    EXPECT_EQ(link.message, "Bundle root and container directories must be ordinary directories");
    const auto missing = failureOf([&] { (void)snapshotArtifact(scratch.path() / "none"); });
    EXPECT_EQ(missing.code, BundleInstallErrorCode::ioFailure);
    EXPECT_TRUE(missing.message.starts_with("Failed to inspect bundle directory: "));
}

TEST(Snapshot, ReadsNoticeFilesThatChangedOrWereSwapped) {
    ScratchDirectory scratch;
    const fs::path file = scratch.path() / "a.bin";
    testing::writeFile(file, "abcd");
    const auto snapshot = snapshotArtifact(scratch.path());
    // A reference into the snapshot, which must therefore outlive it. It describes the file as it
    // was at snapshot time, and the later reads are judged against that.
    const ArtifactFile& record = snapshot.files.at("a.bin");
    // The untouched file has to read normally first, or the failures below would prove nothing.
    EXPECT_EQ(readSnapshotFile(record, 100, BundleInstallErrorCode::ioFailure).size(), 4u);

    // Grows the file from the recorded 4 bytes to 5.
    testing::writeFile(file, "abcde");
    os::Sha256 digest;
    const auto grown = failureOf([&] { (void)hashAndFrame(record, digest); });
    EXPECT_EQ(grown.code, BundleInstallErrorCode::ioFailure);
    EXPECT_EQ(grown.message, "Bundle file changed while it was being processed");

    // Same size, another file renamed over it.
    testing::writeFile(scratch.path() / "other", "wxyz");
    // Both files hold 4 bytes, so size alone can't reveal the swap; the reader has to notice that
    // a different file now has this name.
    fs::rename(scratch.path() / "other", file);
    const auto swapped =
        failureOf([&] { (void)readSnapshotFile(record, 100, BundleInstallErrorCode::ioFailure); });
    EXPECT_EQ(swapped.message, "Bundle file changed while it was being processed");

    // A pipe in its place is refused at once; the read never waits on it.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto fifo =
        failureOf([&] { (void)readSnapshotFile(record, 100, BundleInstallErrorCode::ioFailure); });
    EXPECT_EQ(fifo.code, BundleInstallErrorCode::notRegularFile);
    // Says "remain" because the entry was a regular file when the snapshot was taken;
    // readRegularFile words its refusal differently.
    EXPECT_EQ(fifo.message, "Bundle files must remain ordinary regular files");

    fs::remove(file);
    // requireUnchanged returns no content, and a file that has vanished fails as an inspection
    // error, not as a changed file.
    const auto gone = failureOf([&] { requireUnchanged(record); });
    EXPECT_TRUE(gone.message.starts_with("Failed to inspect bundle file: "));
}

TEST(Snapshot, HashAndFrameFeedsLengthAndBytesAndKeepsThePrefix) {
    ScratchDirectory scratch;
    // The explicit length 4 is needed because the literal begins with a zero byte, where a plain C
    // string would end. The whole content is 200004 bytes.
    const std::string content = std::string("\0asm", 4) + std::string(200000, 'z');
    testing::writeFile(scratch.path() / "w", content);
    const auto snapshot = snapshotArtifact(scratch.path());
    os::Sha256 identity;
    const auto framed = hashAndFrame(snapshot.files.at("w"), identity);
    // The prefix holds the first bytes of the content, not of the length frame fed to the digest
    // before it.
    EXPECT_EQ(framed.prefixSize, 4u);
    EXPECT_EQ(framed.prefix[1], std::byte{'a'});
    // The file's own hash covers the content alone, without the length.
    EXPECT_EQ(framed.sha256, os::sha256(std::as_bytes(std::span(content.data(), content.size()))));
    std::string frame(8, '\0');
    // Writes the length as 8 bytes, highest first. 200004 is 0x30D44, so the frame is five zero
    // bytes followed by 03, 0D and 44: i = 5 shifts by 16, i = 6 by 8 and i = 7 by 0.
    for (int i = 0; i < 8; ++i)
        frame[i] = static_cast<char>((content.size() >> (56 - 8 * i)) & 0xFF);
    const std::string stream = frame + content;
    // The caller's digest must have received the frame and then the content, and nothing else. It
    // is finished here by the caller, since hashAndFrame leaves it open for more input.
    EXPECT_EQ(identity.finish(), os::sha256(std::as_bytes(std::span(stream.data(), stream.size()))));
}

} // namespace
} // namespace tovarin::bundle_loader
