// The bundle identity: the exact framed stream, and the checks made while hashing.

#include "InstallerInternal.h"
#include "TestBundles.h"
#include "os/Sha256.h"

#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

using testing::ScratchDirectory;

// Takes the length from the string itself, so embedded NUL bytes are kept and no terminator is
// added; the framed streams below depend on both.
std::vector<std::byte> bytesOf(const std::string& text) {
    const auto view = std::as_bytes(std::span(text.data(), text.size()));
    return {view.begin(), view.end()};
}

// Derives byte count and digest from the given content, so a descriptor is consistent until a test
// alters a field. The file on disk must be written separately with the same bytes.
BundleContentDescriptor describe(const std::string& path, const std::string& bytes,
                                 const std::string& mime = "image/png",
                                 BundleContentRole role = BundleContentRole::image) {
    return {path, bytes.size(), os::sha256(bytesOf(bytes)), mime, role};
}

TEST(BundleIdentity, ReproducesTheWorkedExampleByteForByte) {
    ScratchDirectory scratch;
    // 512 bytes is 0x200, which makes two different bytes of the length prefix significant and so
    // pins its big-endian order.
    const std::string manifest(512, 'm');
    testing::writeFile(scratch.path() / "assets/a.png", "ABC");
    const auto snapshot = snapshotArtifact(scratch.path());

    // The stream written out byte by byte, as the format defines it.
    std::string stream = std::string("tovarin.vor-uzaduzov-urezode.bundle.v1") + '\0';
    // 38 characters plus the NUL separator. A wrong count here would shift everything after it.
    ASSERT_EQ(stream.size(), 39u);
    // The explicit count of 8 is needed because the literal starts with NUL and would otherwise
    // convert to an empty string.
    stream += std::string("\x00\x00\x00\x00\x00\x00\x02\x00", 8) + manifest;
    // The path is framed like the content, length first: 12 characters give 0x0C.
    stream += std::string("\x00\x00\x00\x00\x00\x00\x00\x0C", 8) + "assets/a.png";
    stream += std::string("\x00\x00\x00\x00\x00\x00\x00\x03", 8) + "\x41\x42\x43";
    const std::string expected = os::sha256(bytesOf(stream));

    EXPECT_EQ(
        artifactIdentity(bytesOf(manifest), {describe("assets/a.png", "ABC")}, snapshot, scratch.path()),
        expected);
}

TEST(BundleIdentity, CoversManifestAloneAndFramesFilesInPathOrder) {
    ScratchDirectory scratch;
    testing::writeFile(scratch.path() / "b", "2");
    testing::writeFile(scratch.path() / "a/z", "1");
    testing::writeFile(scratch.path() / "a.b", "3");
    const auto snapshot = snapshotArtifact(scratch.path());
    const auto manifest = bytesOf("{}");

    // Three files exist on disk but the descriptor list is empty, so the stream ends after the
    // manifest: unlisted files neither contribute nor cause a failure.
    std::string alone = std::string("tovarin.vor-uzaduzov-urezode.bundle.v1") + '\0' +
                        std::string("\0\0\0\0\0\0\0\x02", 8) + "{}";
    EXPECT_EQ(artifactIdentity(manifest, {}, snapshot, scratch.path()), os::sha256(bytesOf(alone)));

    // Byte order of the paths: '.' (0x2E) sorts before '/' (0x2F), so a.b precedes a/z. Reversing
    // the list must not change the identity.
    const std::vector<BundleContentDescriptor> forward{describe("a.b", "3", "x"), describe("a/z", "1", "x"),
                                                       describe("b", "2", "x")};
    const std::vector<BundleContentDescriptor> backward(forward.rbegin(), forward.rend());
    const std::string identity = artifactIdentity(manifest, forward, snapshot, scratch.path());
    EXPECT_EQ(artifactIdentity(manifest, backward, snapshot, scratch.path()), identity);
    // The manifest is hashed as raw bytes, so one extra space gives another identity even though
    // the JSON means the same.
    EXPECT_NE(artifactIdentity(bytesOf("{ }"), forward, snapshot, scratch.path()), identity);
    EXPECT_EQ(identity.size(), 64u);
    EXPECT_TRUE(isLowerHexDigest(identity));
}

TEST(BundleIdentity, RefusesMissingResizedMisdigestedAndFakeWasmContent) {
    ScratchDirectory scratch;
    testing::writeFile(scratch.path() / "m.wasm", "abc");
    testing::writeFile(scratch.path() / "r.bin", std::string("\0asm", 4));
    const auto snapshot = snapshotArtifact(scratch.path());
    const auto manifest = bytesOf("{}");
    struct Case {
        BundleContentDescriptor descriptor;
        BundleInstallErrorCode code;
        std::string message;
    };
    // The content is right and only the letter case of the digest differs, which shows that the
    // digest comparison is case-sensitive.
    auto upper =
        describe("r.bin", std::string("\0asm", 4), "application/octet-stream", BundleContentRole::unknown);
    for (char& c : upper.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Claims 4 bytes for a 3-byte file whose content also lacks the Wasm magic; the size error has
    // to be reported first.
    auto resized = describe("m.wasm", "abc", "application/wasm", BundleContentRole::wasm);
    resized.bytes = 4;
    // The last two cases differ only in role: the application/wasm MIME type is enough to demand
    // the magic bytes.
    const Case cases[] = {
        {describe("absent", "x"), BundleInstallErrorCode::missingFile,
         "Manifest-listed content is absent: absent"},
        {resized, BundleInstallErrorCode::sizeMismatch,
         "Manifest byte count does not match content for m.wasm"},
        {upper, BundleInstallErrorCode::digestMismatch, "Manifest SHA-256 does not match content for r.bin"},
        {describe("m.wasm", "abc", "application/wasm", BundleContentRole::wasm),
         BundleInstallErrorCode::invalidWasm, "Manifest-listed Wasm asset has invalid magic bytes"},
        {describe("m.wasm", "abc", "application/wasm", BundleContentRole::graphResource),
         BundleInstallErrorCode::invalidWasm, "Manifest-listed Wasm asset has invalid magic bytes"},
    };
    for (const auto& [descriptor, code, message] : cases) {
        try {
            (void)artifactIdentity(manifest, {descriptor}, snapshot, scratch.path());
            // Reached only when nothing was thrown; an exception of another type leaves the loop
            // and fails the test.
            ADD_FAILURE() << message;
        } catch (const InstallFailure& failure) {
            EXPECT_EQ(failure.code, code);
            EXPECT_EQ(failure.message, message);
        }
    }
    // The four magic bytes are enough here, with no version field following them.
    EXPECT_NO_THROW((void)artifactIdentity(
        manifest,
        {describe("r.bin", std::string("\0asm", 4), "application/wasm", BundleContentRole::graphResource)},
        snapshot, scratch.path()));
}

// Compares the identity computed by the test bundle with the one the installer reports, for each
// form in the list. Source and store are separate directories inside a scratch directory made anew
// for each form.
TEST(BundleIdentity, GeneratedBundlesAgreeWithTheInstaller) {
    for (const auto form : testing::kAllForms) {
        ScratchDirectory scratch;
        const auto bundle = testing::TestBundle::make(form);
        bundle.write(scratch.path() / "b");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto installed = installer.install(scratch.path() / "b", BundleInstallSource::copy);
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(installed->bundle->artifactIdentity(), bundle.identity()) << testing::formName(form);
    }
}

} // namespace
} // namespace tovarin::bundle_loader
