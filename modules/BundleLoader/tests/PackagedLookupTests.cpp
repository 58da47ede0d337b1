/*
 * Checks how packaged content is looked up and read, using bundles that are really installed on
 * disk. A lookup turns a URL path, method and credentials mode into an answer whose bodyPath is
 * then handed to the source's read() for the bytes. HTTP refusals such as 404 and 405 arrive as
 * ordinary answers, while security refusals arrive as errors, so the tests assert on the result
 * before its status. The later tests change installed files between reads and expect the next read
 * to refuse them.
 */
#include "InstallerInternal.h"
#include "PackagedFixture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace tovarin::bundle_loader {
namespace {

using testing::PackagedFixture;
using testing::textOf;

class PackagedLookupTest : public PackagedFixture {};

TEST_F(PackagedLookupTest, BundleFilesAnswerGetHeadAndOtherMethods) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    const auto source = makePackagedContentSource(bundle);
    const std::string url = bundle->baseUrl() + "data/level.bin";

    // The lowercase method is accepted as GET, while the path is given without a leading slash.
    auto get = detail::lookup(*source, "data/level.bin", "get", "same-origin");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->statusText, "OK");
    EXPECT_EQ(get->url, url);
    EXPECT_EQ(get->bodyPath, "data/level.bin");
    EXPECT_EQ(get->contentType, "application/octet-stream");
    EXPECT_EQ(get->contentLength, 11u);
    EXPECT_FALSE(get->headOnly);
    auto body = source->read(get->bodyPath);
    ASSERT_TRUE(body);
    EXPECT_EQ(textOf(*body), "level-bytes");
    EXPECT_FALSE(body->fromExternalMount);

    // A leading slash is tolerated at this level, though the source's own lookup() refuses it.
    // HEAD keeps the length and type of the GET answer but leaves bodyPath empty, so there is
    // nothing to read.
    auto head = detail::lookup(*source, "/data/level.bin", "HEAD", "omit");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->bodyPath, "");
    EXPECT_EQ(head->contentLength, 11u);
    EXPECT_EQ(head->contentType, "application/octet-stream");
    EXPECT_TRUE(head->headOnly);

    // Near misses count as other methods: "GETS" is not matched by prefix and the empty string
    // gets no default. The file exists, so the 405 comes from the method alone.
    for (const char* method : {"POST", "PUT", "options", "GETS", ""}) {
        auto refused = detail::lookup(*source, "data/level.bin", method, "same-origin");
        ASSERT_TRUE(refused) << method;
        EXPECT_EQ(refused->status, 405) << method;
        EXPECT_EQ(refused->statusText, "Method Not Allowed");
        EXPECT_EQ(refused->allow, "GET, HEAD");
        EXPECT_EQ(refused->url, url);
        EXPECT_EQ(refused->bodyPath, "");
        EXPECT_EQ(refused->contentLength, 0u);
    }

    // An unlisted path is a successful lookup with status 404 and empty body fields; reading the
    // same path directly is an error instead.
    auto missing = detail::lookup(*source, "data/none.bin", "GET", "same-origin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->statusText, "Not Found");
    EXPECT_EQ(missing->url, bundle->baseUrl() + "data/none.bin");
    EXPECT_EQ(missing->bodyPath, "");
    EXPECT_EQ(missing->contentType, "");
    EXPECT_EQ(missing->contentLength, 0u);
    EXPECT_EQ(missing->cacheControl, "");

    auto unlisted = source->read("data/none.bin");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().kind, BundleReadErrorKind::notListed);
    EXPECT_EQ(unlisted.error().message, "Content is not listed by the installed game manifest");
}

TEST_F(PackagedLookupTest, SourceWithoutMountHasNoReservedEndpoints) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    const auto source = makePackagedContentSource(bundle);
    EXPECT_FALSE(source->hasExternalMount());
    EXPECT_EQ(source->externalFileCount(), 0u);
    // 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(source->readBudget(), 64ull << 20);
    EXPECT_EQ(source->lookupReserved("/__game-assets/list"), nullptr);
    EXPECT_NE(source->lookup("data/level.bin"), nullptr);
    // The source's table is matched exactly: no leading slash and no case folding.
    EXPECT_EQ(source->lookup("/data/level.bin"), nullptr);
    EXPECT_EQ(source->lookup("DATA/level.bin"), nullptr);
    // With no mount these paths are errors, not 404 answers, so a caller can tell a forbidden URL
    // from an absent file.
    for (const char* reserved : {"/__game-assets/list", "/__game-assets/file?path=a.ogg",
                                 "/__game-assets/retail-ai-script-source"}) {
        auto result = detail::lookup(*source, reserved, "GET", "same-origin");
        ASSERT_FALSE(result) << reserved;
        EXPECT_EQ(result.error().message, "Packaged URL escapes its artifact identity prefix");
        EXPECT_EQ(result.error().code, "packaged-fetch-security");
    }
    // The file is listed, so the credentials mode alone causes the refusal; "same-origin" and
    // "omit" pass elsewhere in these tests.
    auto credentialed = detail::lookup(*source, "data/level.bin", "GET", "include");
    ASSERT_FALSE(credentialed);
    EXPECT_EQ(credentialed.error().message, "Packaged URLs reject credentialed requests");
    EXPECT_EQ(credentialed.error().code, "packaged-fetch-security");
    // A null bundle is a caller's mistake and throws, unlike the failures above, which are
    // returned. The cast discards the result explicitly.
    EXPECT_THROW((void)makePackagedContentSource(nullptr), std::invalid_argument);
}

TEST_F(PackagedLookupTest, ReservedEndpointsWithAMount) {
    const auto bundle = install({{"a.ogg", "AAAA"}, {"maps/level1.bin", "map-one"}});
    ASSERT_TRUE(bundle);
    const auto source = mountSource(bundle);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->hasExternalMount());
    EXPECT_EQ(source->externalFileCount(), 2u);

    // Compact JSON of the declared paths without the mount name, 27 bytes long. The fixture
    // declares files from a std::map, so they are already in sorted order.
    const std::string listing = "[\"a.ogg\",\"maps/level1.bin\"]";
    auto list = detail::lookup(*source, "/__game-assets/list", "GET", "same-origin");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->contentType, "application/json");
    EXPECT_EQ(list->contentLength, listing.size());
    auto listBody = source->read(list->bodyPath);
    ASSERT_TRUE(listBody);
    EXPECT_EQ(textOf(*listBody), listing);
    // The listing is readable like a file but does not come from the mount folder, so the flag
    // stays false.
    EXPECT_FALSE(listBody->fromExternalMount);

    // Every listed path is served by the file endpoint.
    for (const auto& path : nlohmann::json::parse(listing)) {
        const std::string query = path.get<std::string>();
        auto file = detail::lookup(*source, "/__game-assets/file?path=" + query, "GET", "same-origin");
        ASSERT_TRUE(file) << query;
        EXPECT_EQ(file->status, 200) << query;
        // The endpoint takes the declared path, and the answer names the logical one: a.ogg
        // becomes music/a.ogg, which read() understands.
        EXPECT_EQ(file->bodyPath, "music/" + path.get<std::string>());
        EXPECT_EQ(file->contentType, "application/octet-stream");
    }
    auto map = source->read("music/maps/level1.bin");
    ASSERT_TRUE(map);
    EXPECT_EQ(textOf(*map), "map-one");
    EXPECT_TRUE(map->fromExternalMount);

    struct Case {
        std::string query;
        int status;
    };
    // Each query gets an answer, never an error, even when malformed. An escaped letter works, as
    // %61.ogg becomes a.ogg, but an escaped slash does not, although the literal slash does. Extra
    // parameters, a plus sign, broken escapes, different case and the mount name in front of the
    // path all end in 404.
    const Case queries[] = {
        {"?path=maps%2Flevel1.bin", 404},
        {"?path=maps/level1.bin", 200},
        {"?path=%61.ogg", 200},
        {"?path=a.ogg&x=1", 404},
        {"?path=a.ogg;x", 404},
        {"?path=", 404},
        {"?path=a+b.ogg", 404},
        {"?path=a.og%6", 404},
        {"?path=a.og%g7", 404},
        {"?p=a.ogg", 404},
        {"", 404},
        {"?path=%25", 404},
        {"?path=A.ogg", 404},
        {"?path=music/a.ogg", 404},
        {"?path=a%00.ogg", 404},
    };
    for (const auto& c : queries) {
        auto file = detail::lookup(*source, "/__game-assets/file" + c.query, "GET", "same-origin");
        ASSERT_TRUE(file) << c.query;
        EXPECT_EQ(file->status, c.status) << c.query;
    }

    // With a mount these two endpoints answer 404 with a body of their own, unlike a plain missing
    // file. The endpoint path itself serves as bodyPath, and the 9 bytes "Not found" differ in
    // case from the status text.
    for (const char* retail :
         {"/__game-assets/retail-ai-script-source", "/__game-assets/retail-ai-data-source"}) {
        auto answer = detail::lookup(*source, retail, "GET", "same-origin");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->statusText, "Not Found");
        EXPECT_EQ(answer->cacheControl, "no-store");
        EXPECT_EQ(answer->contentType, "text/plain; charset=utf-8");
        EXPECT_EQ(answer->contentLength, 9u);
        EXPECT_EQ(answer->bodyPath, retail);
        auto body = source->read(answer->bodyPath);
        ASSERT_TRUE(body);
        EXPECT_EQ(textOf(*body), "Not found");
        auto head = detail::lookup(*source, retail, "HEAD", "same-origin");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->bodyPath, "");
        EXPECT_TRUE(head->headOnly);
    }

    // Mounted files by their logical path; declared paths only through the endpoint.
    EXPECT_NE(source->lookup("music/a.ogg"), nullptr);
    EXPECT_EQ(source->lookup("a.ogg"), nullptr);
    // Both routes must reach the same entry; the check above rules out that they are equal merely
    // because both are null.
    EXPECT_EQ(source->lookupDeclaredExternal("a.ogg"), source->lookup("music/a.ogg"));
    auto viaBundleUrl = detail::lookup(*source, "music/a.ogg", "GET", "same-origin");
    ASSERT_TRUE(viaBundleUrl);
    EXPECT_EQ(viaBundleUrl->status, 200);
    EXPECT_EQ(viaBundleUrl->bodyPath, "music/a.ogg");

    // Other reserved paths stay refused, mount or not.
    auto outside = detail::lookup(*source, "/__game-assets/other", "GET", "same-origin");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "Packaged URL escapes its artifact identity prefix");
    // The method check covers reserved endpoints too: a known one answers 405 rather than failing
    // as a security error.
    auto post = detail::lookup(*source, "/__game-assets/list", "POST", "same-origin");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

// Exercises the two parsing helpers directly, with no bundle. Endpoint names match whole and
// case-sensitively, so a trailing slash or a capital letter yields no endpoint.
TEST(PackagedReservedEndpoints, TableAndQueryDecoding) {
    EXPECT_EQ(detail::reservedEndpoint("/__game-assets/list"), detail::ReservedEndpoint::list);
    EXPECT_EQ(detail::reservedEndpoint("/__game-assets/file"), detail::ReservedEndpoint::file);
    EXPECT_EQ(detail::reservedEndpoint("/__game-assets/retail-ai-data-source"),
              detail::ReservedEndpoint::retailAiDataSource);
    EXPECT_EQ(detail::reservedEndpoint("/__game-assets/list/"), std::nullopt);
    EXPECT_EQ(detail::reservedEndpoint("/__game-assets/List"), std::nullopt);
    EXPECT_EQ(detail::decodeQueryPath("?path=a%20b"), "a b");
    // Hex digits may be lowercase, and 0x7E is the last printable ASCII character; the next value,
    // 0x7F, is a control character and is refused.
    EXPECT_EQ(detail::decodeQueryPath("?path=%7e"), "~");
    EXPECT_EQ(detail::decodeQueryPath("?path=%7F"), std::nullopt);
    // Being printable is not enough: 0x3A is a colon, and it is refused as well.
    EXPECT_EQ(detail::decodeQueryPath("?path=%3a"), std::nullopt);
    // Two UTF-8 bytes for one accented letter; bytes above ASCII are refused.
    EXPECT_EQ(detail::decodeQueryPath("?path=%C3%A9"), std::nullopt);
    EXPECT_EQ(detail::decodeQueryPath("?path=%"), std::nullopt);
}

} // namespace
} // namespace tovarin::bundle_loader

namespace tovarin::bundle_loader {
namespace {

namespace fs = std::filesystem;

// Damage done to a bundle file after a read verified it; every one must be refused.
struct Damage {
    const char* name;
    // Receives the undamaged bytes, so each damage is built from the same starting content
    // whatever ran before it.
    std::function<void(const fs::path& file, const std::string& original)> apply;
    BundleReadErrorKind kind;
    std::string message; // prefix
};

// Both tests below run this list on different files, so an entry may assume only that the content
// has at least two bytes. The first three keep the size unchanged, which leaves a size check
// nothing to notice.
std::vector<Damage> damages() {
    const std::string digest = "Installed content failed byte-count or SHA-256 verification";
    return {
        {"same size, one bit flipped in place",
         [](const fs::path& file, const std::string& original) {
             std::string changed = original;
             // Flipping the lowest bit always changes the byte and never the length: 'q' (0x71)
             // becomes 'p' (0x70).
             changed[0] ^= 1;
             testing::writeFile(file, changed);
         },
         BundleReadErrorKind::integrity, digest},
        {"flipped in place, modification time put back",
         [](const fs::path& file, const std::string& original) {
             // Taken before the write and restored after it, so size and modification time both
             // match the verified file. The refusal has to rest on something else.
             const auto when = fs::last_write_time(file);
             std::string changed = original;
             changed[changed.size() - 1] ^= 1;
             testing::writeFile(file, changed);
             fs::last_write_time(file, when);
         },
         BundleReadErrorKind::integrity, digest},
        {"renamed over by a different file of the same size",
         [](const fs::path& file, const std::string& original) {
             std::string changed = original;
             changed[1] ^= 1;
             // The replacement is written beside the target and then renamed over it, so the path
             // leads to another file instead of the old one being rewritten. The copies of the
             // path are needed because concat() modifies its object.
             testing::writeFile(fs::path(file).concat(".new"), changed);
             fs::rename(fs::path(file).concat(".new"), file);
         },
         BundleReadErrorKind::integrity, digest},
        {"shortened", [](const fs::path& file, const std::string& original) { testing::writeFile(file, original.substr(1)); },
         BundleReadErrorKind::integrity, digest},
        {"swapped for a link",
         [](const fs::path& file, const std::string&) {
             // The name must be free before a link can be created. For blob.bin the link leads to
             // a regular sibling; for level.bin it leads to itself. Both must be refused for being
             // a link, hence the io kind rather than integrity.
             fs::remove(file);
             fs::create_symlink(file.parent_path() / "level.bin", file);
         },
         BundleReadErrorKind::io, "Bundle files must be ordinary regular files"},
    };
}

class VerifiedBundleReads : public testing::PackagedFixture {};

// Follows one stamp through its life: a full read issues it, a second read presents it and skips
// hashing, and after the damage the same stamp must no longer help.
TEST_F(VerifiedBundleReads, AVerifiedFileIsServedUnhashedOnlyWhileTheKernelStampHolds) {
    testing::TestBundle generated = testing::TestBundle::make(testing::BundleForm::profile3);
    generated.addAsset("data/blob.bin", std::string(5000, 'q') + "tail", "application/octet-stream", "unknown");
    // Gives the link damage a real file to point to.
    generated.addAsset("data/level.bin", "level-bytes", "application/octet-stream", "unknown");
    generated.write(m_scratch.path() / "source");
    const BundleInstaller installer(testing::testInstallerOptions(m_scratch.path() / "store"));
    const auto bundle = installer.install(m_scratch.path() / "source", BundleInstallSource::copy).value().bundle;
    const fs::path file = bundle->path() / "data/blob.bin";
    const std::string original = testing::readFile(file);
    // Past the coarse clock tick of the installation's writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Within the settle time of its last change a file is verified but not vouched for.
    auto young = readContentVerifiedOnce(*bundle, "data/blob.bin", std::nullopt, std::chrono::hours(1));
    ASSERT_TRUE(young);
    EXPECT_TRUE(young->hashed);
    // With a settle time of one hour, a file installed moments ago is too young. Without a stamp
    // the caller has nothing to present, so its next read hashes again.
    EXPECT_FALSE(young->stamp);

    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        // No stamp forces a full hash, and a settle time of zero lets even a fresh file earn one.
        auto first = readContentVerifiedOnce(*bundle, "data/blob.bin", std::nullopt, std::chrono::nanoseconds(0));
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->hashed);
        ASSERT_TRUE(first->stamp);
        // Presenting the stamp skips the hash but still returns the bytes, and the stamp comes
        // back unchanged.
        auto again = readContentVerifiedOnce(*bundle, "data/blob.bin", first->stamp, std::chrono::nanoseconds(0));
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->hashed);
        EXPECT_EQ(*again->stamp, *first->stamp);
        EXPECT_EQ(*again->bytes, *first->bytes);

        damage.apply(file, original);
        // The stamp from before the damage is presented on purpose: a read that trusted it blindly
        // would serve the altered bytes.
        auto refused = readContentVerifiedOnce(*bundle, "data/blob.bin", first->stamp, std::chrono::nanoseconds(0));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, damage.kind);
        EXPECT_EQ(refused.error().path, "data/blob.bin");
        EXPECT_TRUE(refused.error().message.starts_with(damage.message)) << refused.error().message;

        // Removing comes first because the last damage leaves a link, and writing through it would
        // overwrite level.bin instead of restoring this file.
        fs::remove(file);
        testing::writeFile(file, original);
        // Lets the file clock advance, so the next round's damage gets a time distinct from this
        // write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Put back byte for byte, it is a verified file again (a new stamp, verified in full).
    auto restored = readContentVerifiedOnce(*bundle, "data/blob.bin", std::nullopt, std::chrono::nanoseconds(0));
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->hashed);
}

// Repeats the damages through the content source, which takes no stamp from the caller and must
// notice the change by itself.
TEST_F(VerifiedBundleReads, TheContentSourceRefusesAFileChangedAfterItsVerifiedRead) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    const auto source = makePackagedContentSource(bundle);
    const fs::path file = bundle->path() / "data/level.bin";
    const std::string original = testing::readFile(file);
    // Older than the source's settle time, so that its first read vouches for later ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        // Reading twice covers both a first read and a repeated one. In the first round the file
        // has settled; later rounds begin right after it was put back, so young files are covered
        // too.
        for (int read = 0; read < 2; ++read) {
            auto served = source->read("data/level.bin");
            ASSERT_TRUE(served) << served.error().message;
            EXPECT_EQ(testing::textOf(*served), "level-bytes");
        }
        damage.apply(file, original);
        auto refused = source->read("data/level.bin");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, damage.kind);
        EXPECT_TRUE(refused.error().message.starts_with(damage.message)) << refused.error().message;
        // Here the link damage points at itself, so it has to go before the file can be written
        // again.
        fs::remove(file);
        testing::writeFile(file, original);
        // Put back, it is verified on every read until it has settled.
        auto back = source->read("data/level.bin");
        // A refusal does not stick to the path: the same source serves the file again once its
        // bytes match the manifest.
        ASSERT_TRUE(back) << back.error().message;
    }
}

} // namespace
} // namespace tovarin::bundle_loader
