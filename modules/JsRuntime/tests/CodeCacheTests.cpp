/*
 * Checks the V8 code cache from the outside: how it names an entry, which files it accepts, what
 * it writes and what it leaves alone. Files are either planted with writeBytes or published by a
 * cache, and lookup reports a Hit, a Miss or an Error. Publishing only queues a write, so tests
 * that inspect the outcome put the writing cache in its own block, whose end destroys it and
 * drains the queue. The fixture gives its tests a fresh directory and a running V8; the options
 * test at the end uses neither.
 */
#include "CodeCacheTestSupport.h"

#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"
#include "tovarin/js_runtime/v8_engine/V8EngineBuild.h"

#include <os/Sha256.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace tovarin::js_runtime::test {
namespace {

using v8_engine::V8CodeCache;
using Status = V8CodeCache::LookupStatus;

constexpr std::uint64_t kLimit = 1 << 20;

// GoogleTest builds a new fixture object for each test, so no test sees another's files. SetUp
// starts the engine because identities include V8's cached-data version tag.
class CodeCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ensureEngine(); }

    // Two levels below scratch and not created here, so tests can tell whether the cache made the
    // directory and its parent.
    std::filesystem::path cacheDirectory() const { return scratch / "cache" / "v8-code-cache"; }

    ScratchDirectory scratch;
};

// Byte i is seed + 31 * i modulo 256: seed 1 gives 1, 32, 63 and so on, wrapping from 249 to 24 at
// index 9. Different seeds give different contents at the same size, so a stale or mixed-up entry
// shows in a comparison.
Bytes payloadOf(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<std::uint8_t>(seed + index * 31);
    }
    return bytes;
}

TEST_F(CodeCacheTest, ConstructionChecksItsArguments) {
    struct Case {
        std::filesystem::path directory;
        std::uint64_t maxEntryBytes;
        std::uint64_t maxTotalBytes;
        const char* message;
    };
    // Each limit is tested alone with the other one valid. The last row breaks both rules and
    // expects the directory text, which fixes the order of the checks.
    const Case cases[] = {
        {"", kLimit, kLimit, "V8 code-cache directory is required"},
        {"dir", 51, kLimit, "V8 code-cache quota is too small"},
        {"dir", kLimit, 51, "V8 code-cache quota is too small"},
        {"", 0, 0, "V8 code-cache directory is required"},
    };
    for (const Case& c : cases) {
        try {
            V8CodeCache cache(c.directory, c.maxEntryBytes, c.maxTotalBytes);
            // Reached only when the constructor returns. An exception of another type is not
            // caught below and fails the test through GoogleTest.
            ADD_FAILURE() << "accepted " << c.directory << " " << c.maxEntryBytes << " " << c.maxTotalBytes;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // The smallest limits are legal, and construction touches no file.
    V8CodeCache smallest(cacheDirectory(), V8CodeCache::kHeaderBytes, V8CodeCache::kHeaderBytes);
    EXPECT_FALSE(std::filesystem::exists(cacheDirectory()));
}

TEST_F(CodeCacheTest, IdentityIsTheDigestOfTheCanonicalText) {
    const V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
    const std::string source = "globalThis.answer = 42;";
    const std::string url = "tovarin://bundle/main.js";
    // The expected text is built by hand, so a change to a field, its order or a separator in the
    // cache fails here. The url is 24 characters long, which must match the literal
    // sourceUrlLength; a different url needs a new number.
    const std::string prefix = "schema=1\ncachedDataVersionTag=" +
                               std::to_string(v8::ScriptCompiler::CachedDataVersionTag()) +
                               "\nsdkIdentityLength=64\n" + std::string(v8_engine::engineBuildDigest()) +
                               "\nsourceSha256=" + os::sha256(std::as_bytes(std::span(source))) +
                               "\nsourceUrlLength=24\n" + url;

    struct Case {
        std::uint32_t line;
        std::uint32_t column;
        std::string text;
    };
    // The offset lines appear as a pair as soon as either offset is non-zero, and are left out
    // when both are zero. The last row uses the largest 32-bit value, which would print as -1 if
    // it were treated as signed.
    const Case cases[] = {
        {0, 0, prefix},
        {3, 0, prefix + "\nlineOffset=3\ncolumnOffset=0"},
        {0, 17, prefix + "\nlineOffset=0\ncolumnOffset=17"},
        {4294967295u, 1, prefix + "\nlineOffset=4294967295\ncolumnOffset=1"},
    };
    for (const Case& c : cases) {
        const V8CodeCache::Identity identity = cache.identity(source, url, c.line, c.column);
        EXPECT_EQ(identity.hex, os::sha256(std::as_bytes(std::span(c.text)))) << c.line << ":" << c.column;
        // Fatal, because the loop below cuts two characters per digest byte and substr throws once
        // its start lies past the end.
        ASSERT_EQ(identity.hex.size(), 64u);
        // The digest bytes are the hexadecimal text, high nibble first.
        for (std::size_t index = 0; index < identity.digest.size(); ++index) {
            // Digest byte 1 comes from characters 2 and 3, for example "a7" gives 167.
            EXPECT_EQ(identity.digest[index], std::stoul(identity.hex.substr(index * 2, 2), nullptr, 16));
        }
    }
}

TEST_F(CodeCacheTest, IdentitySeparatesSourceUrlAndOffsets) {
    const V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
    // Each entry differs from the others in at least one input, down to a trailing space in the
    // source, an empty url, and line and column swapped.
    const V8CodeCache::Identity variants[] = {
        cache.identity("a()", "x.js", 0, 0),
        cache.identity("a() ", "x.js", 0, 0),
        cache.identity("a()", "y.js", 0, 0),
        cache.identity("a()", "x.js", 1, 0),
        cache.identity("a()", "x.js", 0, 1),
        cache.identity("a()", "x.js", 1, 1),
        cache.identity("a()", "", 0, 0),
    };
    // The set folds equal names together, so any collision makes it smaller than the array.
    std::set<std::string> names;
    for (const auto& identity : variants) {
        names.insert(identity.hex);
    }
    EXPECT_EQ(names.size(), std::size(variants));
    // Depends only on the arguments: another cache object elsewhere agrees.
    const V8CodeCache other(scratch / "elsewhere", V8CodeCache::kHeaderBytes, V8CodeCache::kHeaderBytes);
    EXPECT_EQ(other.identity("a()", "x.js", 0, 0).hex, variants[0].hex);
}

TEST_F(CodeCacheTest, AKnownSourceDigestStandsInForHashingTheSource) {
    const V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
    const std::string source = "globalThis.answer = 42;";
    const std::string other = "globalThis.answer = 43;";
    const auto digestOf = [](const std::string& text) { return os::sha256(std::as_bytes(std::span(text))); };
    const std::string hex = digestOf(source);
    // The source's own digest names the entry its hash names; another text's digest names that
    // text's entry, so the digest given is what is used.
    EXPECT_EQ(cache.identity(source, "a.js", 0, 0, hex).hex, cache.identity(source, "a.js", 0, 0).hex);
    EXPECT_EQ(cache.identity(source, "a.js", 2, 5, hex).hex, cache.identity(source, "a.js", 2, 5).hex);
    EXPECT_EQ(cache.identity(source, "a.js", 0, 0, digestOf(other)).hex, cache.identity(other, "a.js", 0, 0).hex);

    std::string upper = hex;
    // Only letters change: 'a' (97) becomes 'A' (65), while digits sort below 'a' and stay. If the
    // source text is changed, its digest must still contain a letter, or upper would equal the
    // valid digest.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' ? c - 32 : c; });
    // In order: 63 characters, 65 characters, upper case, a character that is not hexadecimal, and
    // the right length made of blanks.
    const std::string malformed[] = {hex.substr(1), hex + "0", upper, "g" + hex.substr(1), std::string(64, ' ')};
    for (const std::string& digest : malformed) {
        EXPECT_THROW((void)cache.identity(source, "a.js", 0, 0, digest), std::invalid_argument) << digest;
    }
}

TEST_F(CodeCacheTest, ValidFileIsAHit) {
    const V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
    const auto identity = cache.identity("f()", "a.js", 0, 0);
    // Neither the cache constructor nor writeBytes creates directories, so a test that plants a
    // file has to do it first.
    std::filesystem::create_directories(cacheDirectory());
    const Bytes payload = payloadOf(300);
    // The file comes from cacheFileImage and not from publish, so a mistake shared by the cache's
    // own writer and reader cannot hide here.
    writeBytes(entryPath(cacheDirectory(), identity), cacheFileImage(identity, payload));

    const auto result = cache.lookup(identity);
    EXPECT_EQ(result.status, Status::Hit);
    EXPECT_EQ(result.bytes, payload);
}

TEST_F(CodeCacheTest, AbsentEntriesAreMisses) {
    const V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
    const auto identity = cache.identity("f()", "a.js", 0, 0);
    // No directory at all, then an empty one.
    EXPECT_EQ(cache.lookup(identity).status, Status::Miss);
    // A lookup leaves the disk as it found it; the missing directory is not created.
    EXPECT_FALSE(std::filesystem::exists(cacheDirectory()));
    std::filesystem::create_directories(cacheDirectory());
    EXPECT_EQ(cache.lookup(identity).status, Status::Miss);
}

TEST_F(CodeCacheTest, DamagedOrForeignFilesAreDeletedAsMisses) {
    // The limit covers header and payload together, 56 + 400 = 456 bytes, so the 401-byte payload
    // below makes a file of 457, one too many.
    constexpr std::uint64_t kEntryLimit = V8CodeCache::kHeaderBytes + 400;
    const V8CodeCache cache(cacheDirectory(), kEntryLimit, kLimit);
    const auto identity = cache.identity("f()", "a.js", 0, 0);
    const auto otherIdentity = cache.identity("g()", "a.js", 0, 0);
    // 156 bytes that would be a hit. Each patched case changes one thing in a copy, so the miss
    // can be traced to that one change.
    const Bytes good = cacheFileImage(identity, payloadOf(100));

    struct Case {
        const char* name;
        std::function<Bytes()> image;
    };
    // The images are built by functions that capture the locals by reference, and each runs just
    // before its file is written. The digest case is a well-formed file stored under the wrong
    // name. In the truncated and trailing cases the length field still says 100 while 99 or 101
    // payload bytes follow.
    const Case cases[] = {
        {"55 bytes", [&] { return Bytes(good.begin(), good.begin() + 55); }},
        {"header only, zero length", [&] { return cacheFileImage(identity, {}); }},
        {"above the entry limit", [&] { return cacheFileImage(identity, payloadOf(401)); }},
        {"wrong magic",
         [&] {
             Bytes image = good;
             image[7] = '2'; // "QVXV8CC2"
             return image;
         }},
        {"format version 1",
         [&] {
             Bytes image = good;
             // Byte 8 is the low byte of the little-endian version, so this alone turns 2 into 1.
             image[8] = 1;
             return image;
         }},
        {"format version 3",
         [&] {
             Bytes image = good;
             image[8] = 3;
             return image;
         }},
        {"an unknown flag", [&] { return cacheFileImage(identity, payloadOf(100), 2); }},
        {"another identity's digest", [&] { return cacheFileImage(otherIdentity, payloadOf(100)); }},
        {"truncated payload", [&] { return Bytes(good.begin(), good.end() - 1); }},
        {"trailing bytes",
         [&] {
             Bytes image = good;
             image.push_back(0);
             return image;
         }},
        {"length field of zero",
         [&] {
             Bytes image = good;
             // Bytes 48 to 55 hold the payload length; the 100 payload bytes stay in place behind
             // it.
             std::fill(image.begin() + 48, image.begin() + 56, 0);
             return image;
         }},
    };
    std::filesystem::create_directories(cacheDirectory());
    const auto path = entryPath(cacheDirectory(), identity);
    for (const Case& c : cases) {
        // Written anew for each case, since the lookup of the case before has deleted the file.
        writeBytes(path, c.image());
        const auto result = cache.lookup(identity);
        EXPECT_EQ(result.status, Status::Miss) << c.name;
        EXPECT_TRUE(result.bytes.empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

TEST_F(CodeCacheTest, UnexaminableEntriesAreErrorsAndStay) {
    const V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
    const auto identity = cache.identity("f()", "a.js", 0, 0);

    // A directory under the entry's name cannot be sized as a file.
    std::filesystem::create_directories(entryPath(cacheDirectory(), identity));
    // An Error differs from a Miss in that nothing is removed: the cache deletes files it has read
    // and rejected, not things it could not examine.
    EXPECT_EQ(cache.lookup(identity).status, Status::Error);
    EXPECT_TRUE(std::filesystem::is_directory(entryPath(cacheDirectory(), identity)));

    // A cache directory that is a regular file: sizing fails with "not a directory".
    writeBytes(scratch / "plain", {1, 2, 3});
    // The identity made by the first cache can be used here, because it does not depend on the
    // directory.
    const V8CodeCache misplaced(scratch / "plain", kLimit, kLimit);
    EXPECT_EQ(misplaced.lookup(identity).status, Status::Error);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "plain"));
}

TEST_F(CodeCacheTest, IdentitiesNotMadeByTheCacheNameNoFile) {
    const auto outside = scratch / "victim.v8cc";
    writeBytes(outside, {1});
    {
        V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
        V8CodeCache::Identity forged = cache.identity("f()", "a.js", 0, 0);
        // Joined to the cache directory this resolves to scratch/victim.v8cc, the file written
        // above: the two ".." steps cancel "cache/v8-code-cache". The digest is left genuine, so
        // only the name is wrong.
        forged.hex = "../../victim";
        EXPECT_EQ(cache.lookup(forged).status, Status::Error);
        cache.erase(forged);
        cache.publish(forged, payloadOf(10));
    }
    // Checked after the block, when the cache is destroyed and no queued job can still touch the
    // file. All three calls must have left it alone and created no directory.
    EXPECT_EQ(readBytes(outside), Bytes{1});
    EXPECT_FALSE(std::filesystem::exists(cacheDirectory()));
}

TEST_F(CodeCacheTest, PublishWritesTheFileImageAndLookupReadsItBack) {
    const Bytes payload = payloadOf(1000, 7);
    V8CodeCache::Identity identity;
    {
        // The block ends the writer's life, which puts the queued entry on disk before the file is
        // read below.
        V8CodeCache writer(cacheDirectory(), kLimit, kLimit);
        identity = writer.identity("f()", "a.js", 2, 3);
        writer.publish(identity, payload);
    }
    // The missing directory and its parents were created by the writer.
    EXPECT_EQ(readBytes(entryPath(cacheDirectory(), identity)), cacheFileImage(identity, payload));
    // Only the entry: the atomic writer's temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cacheDirectory()),
                            std::filesystem::directory_iterator()),
              1);

    V8CodeCache reader(cacheDirectory(), kLimit, kLimit);
    const auto result = reader.lookup(identity);
    EXPECT_EQ(result.status, Status::Hit);
    EXPECT_EQ(result.bytes, payload);
    EXPECT_FALSE(result.afterFirstUse);

    // A later write after first use replaces the entry and carries its mark.
    const Bytes later = payloadOf(1500, 9);
    {
        V8CodeCache writer(cacheDirectory(), kLimit, kLimit);
        writer.publish(identity, later, true);
    }
    // The mark is flag bit 0 of the header, so the expected image differs from an unmarked one in
    // its flags field as well as its payload.
    EXPECT_EQ(readBytes(entryPath(cacheDirectory(), identity)), cacheFileImage(identity, later, 1));
    // This reader was created before the second write and still sees it, so lookups go to the file
    // and not to a remembered result.
    const auto marked = reader.lookup(identity);
    EXPECT_EQ(marked.status, Status::Hit);
    EXPECT_EQ(marked.bytes, later);
    EXPECT_TRUE(marked.afterFirstUse);

    // A preparation's unmarked write that reaches the disk after the mark (its cache's writer slower
    // than the realm's) leaves the marked entry as it is.
    {
        // A marked entry outranks an unmarked one whatever the order of arrival. Without that rule
        // the last writer would win and the 1500-byte entry would fall back to the 1000-byte one.
        V8CodeCache writer(cacheDirectory(), kLimit, kLimit);
        writer.publish(identity, payload);
    }
    EXPECT_EQ(readBytes(entryPath(cacheDirectory(), identity)), cacheFileImage(identity, later, 1));

    reader.erase(identity);
    // Unlike publish, erase has taken effect by the time it returns; no cache has to be destroyed
    // first.
    EXPECT_FALSE(std::filesystem::exists(entryPath(cacheDirectory(), identity)));
    reader.erase(identity); // absent: nothing happens
}

TEST_F(CodeCacheTest, WriterDropsPayloadsOutsideTheEntryLimit) {
    // Room for exactly 100 payload bytes after the header: 100 is written, 101 is dropped, and the
    // empty payload is dropped although it would fit.
    constexpr std::uint64_t kEntryLimit = V8CodeCache::kHeaderBytes + 100;
    V8CodeCache::Identity empty, exact, over;
    {
        V8CodeCache cache(cacheDirectory(), kEntryLimit, kLimit);
        empty = cache.identity("empty", "a.js", 0, 0);
        exact = cache.identity("exact", "a.js", 0, 0);
        over = cache.identity("over", "a.js", 0, 0);
        cache.publish(empty, {});
        cache.publish(exact, payloadOf(100));
        cache.publish(over, payloadOf(101));
    }
    EXPECT_FALSE(std::filesystem::exists(entryPath(cacheDirectory(), empty)));
    // Also ties kHeaderBytes to the real layout: the file is the header plus 100 bytes and nothing
    // else.
    EXPECT_EQ(std::filesystem::file_size(entryPath(cacheDirectory(), exact)), kEntryLimit);
    EXPECT_FALSE(std::filesystem::exists(entryPath(cacheDirectory(), over)));

    // Limits of the header size leave room only for empty payloads, which are dropped: nothing is ever written,
    // not even the directory.
    const auto tinyDirectory = scratch / "tiny";
    {
        V8CodeCache tiny(tinyDirectory, V8CodeCache::kHeaderBytes, V8CodeCache::kHeaderBytes);
        tiny.publish(tiny.identity("a", "a.js", 0, 0), {});
        tiny.publish(tiny.identity("b", "a.js", 0, 0), payloadOf(1));
    }
    EXPECT_FALSE(std::filesystem::exists(tinyDirectory));
}

TEST_F(CodeCacheTest, DestructionWritesEveryQueuedJobFirst) {
    // All entries together take about 11 KB, far below kLimit, so the total quota plays no part in
    // what is found afterwards.
    constexpr int kJobs = 40;
    std::vector<V8CodeCache::Identity> identities;
    {
        V8CodeCache cache(cacheDirectory(), kLimit, kLimit);
        for (int index = 0; index < kJobs; ++index) {
            identities.push_back(cache.identity("job" + std::to_string(index), "a.js", 0, 0));
            // Size and seed both follow the index, so an entry stored under another job's name
            // would not compare equal.
            cache.publish(identities.back(), payloadOf(200 + index, static_cast<std::uint8_t>(index)));
        }
        // One identity twice: both writes happen, the later one wins.
        cache.publish(identities.front(), payloadOf(5, 99));
    }
    V8CodeCache reader(cacheDirectory(), kLimit, kLimit);
    // Starts at 1 because job 0 was published twice and is checked after the loop, where its 5
    // bytes must have replaced the first 200.
    for (int index = 1; index < kJobs; ++index) {
        const auto result = reader.lookup(identities[index]);
        ASSERT_EQ(result.status, Status::Hit) << index;
        EXPECT_EQ(result.bytes, payloadOf(200 + index, static_cast<std::uint8_t>(index)));
    }
    EXPECT_EQ(reader.lookup(identities.front()).bytes, payloadOf(5, 99));
}

TEST_F(CodeCacheTest, WriterSurvivesAnUncreatableDirectory) {
    writeBytes(scratch / "plain", {1});
    {
        // The parent is a regular file, so creating the directory fails for each job. Several jobs
        // are queued to show that a failure neither escapes from the writer nor keeps the
        // destructor from returning.
        V8CodeCache cache(scratch / "plain" / "v8-code-cache", kLimit, kLimit);
        for (int index = 0; index < 3; ++index) {
            cache.publish(cache.identity(std::to_string(index), "a.js", 0, 0), payloadOf(10));
        }
    }
    EXPECT_EQ(readBytes(scratch / "plain"), Bytes{1});
}

TEST(ScriptCacheOptionsTest, GameRealmOptions) {
    try {
        (void)makeGameRealmScriptCacheOptions("", "v8:x", "profile", {});
        ADD_FAILURE() << "an empty root was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "VadiDadi requires a script cache root");
    }

    const ScriptCacheOptions defaults = makeGameRealmScriptCacheOptions("/cache", "v8:abc", "profile-1", {});
    EXPECT_EQ(defaults.root, "/cache");
    EXPECT_EQ(defaults.engineBuildIdentity, "v8:abc");
    EXPECT_EQ(defaults.profile, "profile-1");
    // 128 MiB for one entry and 512 MiB in total, so four entries of the largest size fit.
    EXPECT_EQ(defaults.maxEntryBytes, 134217728u);
    EXPECT_EQ(defaults.maxTotalBytes, 536870912u);
    // Fatal, because calling an empty std::function on the next line would throw. The caller
    // passed no policy, so a default must have been filled in.
    ASSERT_TRUE(defaults.cacheMissPolicy);
    EXPECT_EQ(static_cast<int>(defaults.cacheMissPolicy(BytecodeCacheIdentity{})), 1);

    // The build identity and the profile may be empty, unlike the root, and a policy given by the
    // caller is kept in place of the default.
    const ScriptCacheOptions given = makeGameRealmScriptCacheOptions(
        "/cache", "", "", [](const BytecodeCacheIdentity&) { return CacheMissPolicy::CompileOnly; });
    EXPECT_EQ(given.cacheMissPolicy(BytecodeCacheIdentity{}), CacheMissPolicy::CompileOnly);
}

} // namespace
} // namespace tovarin::js_runtime::test
