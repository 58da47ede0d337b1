// The disk blob cache on real files: file names and format, the load contract, damaged files,
// failed stores, least-recently-used eviction, counters against the directory, and many threads.

#include "rhi/DiskBlobCache.h"

#include <os/NativeFile.h>
#include <os/Sha256.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rhi::detail {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Keeps the raw characters with no terminator, so bytesOf("k") is one byte, 0x6b.
Bytes bytesOf(std::string_view text) {
    Bytes out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// The content follows from size and seed alone, so a test can rebuild the expected value instead
// of keeping it. The step of 31 is odd, so 256 consecutive bytes are all different and a shifted
// or cut copy does not compare equal. With seed 1 the bytes start 8, 39, 70.
Bytes patternBytes(std::size_t size, unsigned seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>((i * 31 + seed * 7 + 1) & 0xff);
    return out;
}

// A file that cannot be opened reads as empty, so callers that index into the result must check
// its size first.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytesOf(text);
}

// Bypasses the cache, whose counters learn nothing of the change. Truncation matters when a
// damaged file is written back shorter than it was. The parent directory must exist, because
// ofstream does not create it.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The independent measure that the cache's own byte counter is compared with. extension() looks at
// the last dot, so "x.blob.tmp-1-2" has the extension ".tmp-1-2" and is left out. The directory
// must exist, or the iterator throws.
std::uint64_t directoryBytes(const fs::path& directory) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".blob") total += entry.file_size();
    }
    return total;
}

std::size_t blobFiles(const fs::path& directory) {
    std::size_t count = 0;
    // The comparison adds 0 or 1 for an entry.
    for (const auto& entry : fs::directory_iterator(directory)) count += entry.path().extension() == ".blob";
    return count;
}

class DiskBlobCacheTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The cache directory is a child
    // that is deliberately not created, so tests can see when the cache itself creates it.
    void SetUp() override {
        auto created = os::createTemporaryDirectory(fs::temp_directory_path());
        ASSERT_TRUE(created.has_value());
        root_ = *created;
        dir_ = root_ / "blob-cache";
    }
    void TearDown() override { (void)os::removeTree(root_); }

    // Stores `value` under `key` and returns what a size query and a copy give back.
    static Bytes roundTrip(DiskBlobCache& cache, const Bytes& key) {
        // This only loads, so the caller must have stored the key before. The size query is the
        // call that moves the lookup and hit counters; the copy below leaves them alone. One round
        // trip on a present key therefore adds one lookup and one hit. A miss gives back an empty
        // vector.
        const std::size_t size = cache.load(key.data(), key.size(), nullptr, 0);
        Bytes out(size);
        if (size == 0) return out;
        EXPECT_EQ(cache.load(key.data(), key.size(), out.data(), out.size()), size);
        return out;
    }

    // Compares field by field so that a failure names the counter. Callers use designated
    // initialisers, and the fields they leave out take their defaults and are compared too, so an
    // unexpected count elsewhere also fails.
    static void expectStats(const DiskBlobCache::Statistics& s, const DiskBlobCache::Statistics& want) {
        EXPECT_EQ(s.entries, want.entries) << "entries";
        EXPECT_EQ(s.bytes, want.bytes) << "bytes";
        EXPECT_EQ(s.lookups, want.lookups) << "lookups";
        EXPECT_EQ(s.hits, want.hits) << "hits";
        EXPECT_EQ(s.misses, want.misses) << "misses";
        EXPECT_EQ(s.stores, want.stores) << "stores";
        EXPECT_EQ(s.failures, want.failures) << "failures";
        EXPECT_EQ(s.corrupt, want.corrupt) << "corrupt";
        EXPECT_EQ(s.evicted, want.evicted) << "evicted";
    }

    // Sets a file's last write time `age` into the past.
    static void age(const fs::path& path, std::chrono::seconds age) {
        // Uses the file clock because last_write_time takes its time points. Setting times
        // directly gives a definite age order without sleeping, where files written in quick
        // succession could carry equal times.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    fs::path root_;
    // The directory handed to most caches here. It lies below root_, so removing root_ in TearDown
    // takes it along.
    fs::path dir_;
};

TEST_F(DiskBlobCacheTest, ConstructionRefusesAnEmptyDirectoryOrAZeroCap) {
    try {
        DiskBlobCache cache("", 1024);
        // Reached only if the constructor accepts the argument. FAIL records the failure and
        // returns from the test, it does not throw, so the handler below cannot swallow it.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Disk blob-cache directory is required");
    }
    try {
        DiskBlobCache cache(dir_, 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Disk blob-cache size cap must be positive");
    }
}

TEST_F(DiskBlobCacheTest, OpeningCountsOnlyBlobFilesAndCreatesNothing) {
    {
        // Lives in its own scope so that it is gone before the directory is filled; the second
        // cache then has to take its counts from the files it finds.
        DiskBlobCache missing(dir_, 1 << 20);
        expectStats(missing.snapshot(), {});
        EXPECT_FALSE(fs::exists(dir_)) << "opening must not create the directory";
    }
    // Makes dir_ as well, which the writes below need. A directory with the right extension must
    // not be counted as an entry.
    fs::create_directories(dir_ / "folder.blob");
    writeFile(dir_ / "a.blob", patternBytes(100, 1));
    writeFile(dir_ / "b.blob", patternBytes(250, 2));
    writeFile(dir_ / "notes.txt", patternBytes(999, 3));
    writeFile(dir_ / "c.blob.tmp-1-2", patternBytes(999, 4));
    fs::create_symlink(dir_ / "b.blob", dir_ / "link.blob"); // links are followed

    DiskBlobCache cache(dir_, 1 << 20);
    const auto stats = cache.snapshot();
    // The three are a.blob, b.blob and link.blob. The link counts with the size of its target, so
    // the 250 bytes of b.blob appear twice and the total is 600.
    EXPECT_EQ(stats.entries, 3u);
    EXPECT_EQ(stats.bytes, 100u + 250u + 250u);
}

TEST_F(DiskBlobCacheTest, FileNamesSpellShortKeysAndHashLongOnes) {
    DiskBlobCache cache(dir_, 1 << 20);
    struct Case {
        std::size_t keyBytes;
        bool hashed;
    };
    // 96 and 97 bytes sit on either side of the switch: up to 96 bytes the name is the key in hex,
    // above that it is a digest of the key.
    for (const Case c : {Case{1, false}, Case{16, false}, Case{96, false}, Case{97, true}, Case{400, true}}) {
        // Seed 9 makes the first byte 9 * 7 + 1 = 64, or 0x40, so the one-byte key must be named
        // "40.blob".
        const Bytes key = patternBytes(c.keyBytes, 9);
        const std::string name = cache.pathFor(key.data(), key.size()).filename().string();
        std::string expected;
        if (c.hashed) {
            expected = "sha256-" + os::sha256(key) + ".blob";
        } else {
            // Lower case, high half of the byte first. The names are spelled out here rather than
            // taken from the cache, so a change of naming, which would orphan files already on
            // disk, fails the test.
            static constexpr char kHex[] = "0123456789abcdef";
            for (std::byte b : key) {
                expected += kHex[std::to_integer<unsigned>(b) >> 4];
                expected += kHex[std::to_integer<unsigned>(b) & 0xf];
            }
            expected += ".blob";
        }
        EXPECT_EQ(name, expected) << c.keyBytes << "-byte key";
        // "sha256-" is 7 characters, the digest 64 and ".blob" 5, so a hashed name is 76 long
        // whatever the key. A 96-byte key gives 96 * 2 + 5 = 197.
        EXPECT_EQ(name.size(), c.hashed ? 7 + 64 + 5 : c.keyBytes * 2 + 5) << c.keyBytes << "-byte key";
        EXPECT_EQ(cache.pathFor(key.data(), key.size()).parent_path(), dir_);
    }
}

TEST_F(DiskBlobCacheTest, StoreWritesTheHeaderAndLoadFollowsTheSizeThenCopyContract) {
    DiskBlobCache cache(dir_, 1 << 20);
    const Bytes key = bytesOf("pipeline-key-0001");
    const Bytes value = patternBytes(1000, 5);
    cache.store(key.data(), key.size(), value.data(), value.size());

    const Bytes file = readFile(cache.pathFor(key.data(), key.size()));
    // An 80-byte header plus 1000 bytes of value. It is an assertion because the comparisons below
    // read at fixed offsets and would run past a shorter file.
    ASSERT_EQ(file.size(), 1080u);
    EXPECT_EQ(std::memcmp(file.data(), "QVXDPC01", 8), 0);
    // 1000 is 0x03e8, stored low byte first in eight bytes at offset 8.
    const Bytes length = {std::byte{0xe8}, std::byte{0x03}, std::byte{0}, std::byte{0},
                          std::byte{0},    std::byte{0},    std::byte{0}, std::byte{0}};
    EXPECT_TRUE(std::equal(length.begin(), length.end(), file.begin() + 8)) << "1000, little-endian";
    // The digest covers the value alone, not the magic or the length, and is stored as 64 hex
    // characters from offset 16 to 79. The value follows at 80.
    const std::string digest = os::sha256(value);
    EXPECT_EQ(std::memcmp(file.data() + 16, digest.data(), 64), 0);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), file.begin() + 80));

    // A size query, a copy into a short buffer (size only, nothing written), then a real copy.
    EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), 1000u);
    // One byte short of the value. The 0x5a filling shows up even a partial write.
    Bytes shortBuffer(999, std::byte{0x5a});
    EXPECT_EQ(cache.load(key.data(), key.size(), shortBuffer.data(), shortBuffer.size()), 1000u);
    EXPECT_EQ(shortBuffer, Bytes(999, std::byte{0x5a}));
    // Larger than needed: the result is the size of the value, not of the buffer.
    Bytes out(1200);
    EXPECT_EQ(cache.load(key.data(), key.size(), out.data(), out.size()), 1000u);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), out.begin()));

    // Three loads ran but one lookup is expected, since the two calls with a buffer are copy
    // requests and are not counted, not even the one whose buffer was too short.
    expectStats(cache.snapshot(), {.entries = 1, .bytes = 1080, .lookups = 1, .hits = 1, .stores = 1});
}

TEST_F(DiskBlobCacheTest, MissingAndEmptyKeysAreMisses) {
    DiskBlobCache cache(dir_, 1 << 20);
    const Bytes key = bytesOf("absent");
    Bytes out(16);
    EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), 0u);
    EXPECT_EQ(cache.load(key.data(), key.size(), out.data(), out.size()), 0u);
    // Bad keys count as misses too when they come as size queries: a null key with a length, then
    // a valid pointer with length zero.
    EXPECT_EQ(cache.load(nullptr, 4, nullptr, 0), 0u);
    EXPECT_EQ(cache.load(key.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(cache.load(nullptr, 0, out.data(), out.size()), 0u); // copy requests count nothing
    // A directory under a key's name is not a cache file, and stays.
    fs::create_directories(cache.pathFor(key.data(), key.size()));
    EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), 0u);
    EXPECT_TRUE(fs::is_directory(cache.pathFor(key.data(), key.size())));
    // The four are the size queries: absent key, null key, zero length and the directory. The
    // fields left out also pin that the directory is not reported as corrupt.
    expectStats(cache.snapshot(), {.lookups = 4, .misses = 4});
}

// Every way a file can be damaged: the load answers 0 (the library never sees the bytes), deletes
// the file, counts it, lowers the estimates; the next store puts a good file in its place.
TEST_F(DiskBlobCacheTest, DamagedFilesAreRejectedDeletedAndReplaced) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool sizeQuery; // the first load is a size query (else a copy request)
    };
    // Must hold both files plus the repaired one even when the estimate is too high. In the
    // empty-file case it stays at 1260 and the new store brings it to 2340, still below 4096, so
    // eviction never interferes.
    const std::uint64_t cap = 4096;
    // The edits follow the file layout: magic in bytes 0 to 7, length in 8 to 15, digest text in
    // 16 to 79, payload from 80. Changing the low length byte from 0xe8 to 0xe9 or 0xe7 claims
    // 1001 or 999 bytes for a payload of 1000. The upper-cased digest names the same hash, so its
    // rejection shows that the text itself is compared.
    const std::vector<Case> cases = {
        {"wrong magic", [](Bytes& f) { f[7] = std::byte{'2'}; }, true},
        {"flipped payload byte", [](Bytes& f) { f[500] ^= std::byte{0x01}; }, true},
        {"flipped payload byte, copy request", [](Bytes& f) { f[80] ^= std::byte{0x80}; }, false},
        {"digest text changed", [](Bytes& f) { f[16] = f[16] == std::byte{'0'} ? std::byte{'1'} : std::byte{'0'}; }, true},
        {"digest upper-cased", [](Bytes& f) { for (int i = 16; i < 80; ++i) f[i] = static_cast<std::byte>(std::toupper(static_cast<int>(f[i]))); }, true},
        {"length too large", [](Bytes& f) { f[8] = std::byte{0xe9}; }, true},
        {"length too small", [](Bytes& f) { f[8] = std::byte{0xe7}; }, true},
        {"truncated payload", [](Bytes& f) { f.resize(900); }, true},
        {"truncated header (79 bytes)", [](Bytes& f) { f.resize(79); }, true},
        {"empty file", [](Bytes& f) { f.clear(); }, true},
        {"larger than the cap", [cap](Bytes& f) { f.resize(cap + 1); }, true},
        {"trailing garbage", [](Bytes& f) { f.push_back(std::byte{0}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)os::removeTree(dir_);
        // A new cache on an emptied directory, so the exact counts below start from zero in every
        // case.
        DiskBlobCache cache(dir_, cap);
        const Bytes key = bytesOf("damaged");
        const Bytes other = bytesOf("neighbour");
        const Bytes value = patternBytes(1000, 11);
        cache.store(key.data(), key.size(), value.data(), value.size());
        // Stores just the first 100 bytes, a file of 180. With the 1080 of the other one the
        // estimate is 1260.
        cache.store(other.data(), other.size(), value.data(), 100);
        const fs::path path = cache.pathFor(key.data(), key.size());
        Bytes file = readFile(path);
        c.damage(file);
        // Done behind the cache's back: its estimate still holds the sizes from the two stores.
        writeFile(path, file);

        // The filling matters in the copy-request case, where the buffer is really passed; size
        // queries never receive it.
        Bytes out(2000, std::byte{0x33});
        const std::size_t got = c.sizeQuery ? cache.load(key.data(), key.size(), nullptr, 0)
                                            : cache.load(key.data(), key.size(), out.data(), out.size());
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(out, Bytes(2000, std::byte{0x33})) << "nothing may be copied out of a damaged file";
        EXPECT_FALSE(fs::exists(path));
        // The estimate drops by what the damaged file measured when it was deleted.
        const std::uint64_t left = file.size() > 1260 ? 0 : 1260 - file.size();
        // Worked values for what is left: a flipped byte keeps 1080 and leaves 180, truncation to
        // 900 leaves 360, one extra byte leaves 179, an empty file leaves 1260. The 4097-byte file
        // is larger than the whole estimate, which must stop at 0 and not wrap round.
        auto stats = cache.snapshot();
        EXPECT_EQ(stats.corrupt, 1u);
        EXPECT_EQ(stats.entries, 1u);
        EXPECT_EQ(stats.bytes, left);
        EXPECT_TRUE(fs::exists(cache.pathFor(other.data(), other.size()))) << "the neighbour stays";
        // A damaged file found by a copy request is counted as corrupt but not as a miss, as
        // misses belong to size queries.
        EXPECT_EQ(stats.misses, c.sizeQuery ? 1u : 0u);
        EXPECT_EQ(stats.hits, 0u);

        cache.store(key.data(), key.size(), value.data(), value.size());
        EXPECT_EQ(roundTrip(cache, key), value);
        stats = cache.snapshot();
        EXPECT_EQ(stats.entries, 2u);
        // The damaged file is already gone and subtracted, so the new store adds its full 1080.
        EXPECT_EQ(stats.bytes, left + 1080);
        EXPECT_EQ(stats.hits, 1u);
    }
}

TEST_F(DiskBlobCacheTest, FailedStoresAreCountedAndLeaveTheOldFile) {
    DiskBlobCache cache(dir_, 1000);
    const Bytes key = bytesOf("k");
    // 920 + 80 fills the cap of 1000 exactly, the largest value that is still accepted.
    const Bytes good = patternBytes(920, 1); // exactly cap - 80
    cache.store(key.data(), key.size(), good.data(), good.size());
    // Without this first file the later check that the old value survived would mean nothing.
    ASSERT_EQ(cache.snapshot().stores, 1u);

    const Bytes big = patternBytes(950, 2); // 950 > 1000 - 80
    cache.store(key.data(), key.size(), big.data(), big.size());
    // Passes 921 of the 950 bytes, one more than fits.
    cache.store(key.data(), key.size(), big.data(), 921);
    cache.store(nullptr, 1, big.data(), 10);
    cache.store(key.data(), 0, big.data(), 10);
    cache.store(key.data(), key.size(), nullptr, 10);
    cache.store(key.data(), key.size(), big.data(), 0);
    // Two values that are too large, then null key, empty key, null value and empty value. Each
    // refusal counts once.
    EXPECT_EQ(cache.snapshot().failures, 6u);
    // The refused stores with this key must neither replace nor delete the file from the first
    // store.
    EXPECT_EQ(roundTrip(cache, key), good);

    // A cap below the header size leaves no room for any value.
    DiskBlobCache tiny(root_ / "tiny", 50);
    tiny.store(key.data(), key.size(), good.data(), 1);
    EXPECT_EQ(tiny.snapshot().failures, 1u);

    // A directory that cannot be created: its parent is a regular file.
    writeFile(root_ / "plain-file", patternBytes(4, 0));
    // Construction succeeds because the directory is not made until a store needs it, so the error
    // surfaces as a counted failure and not as an exception.
    DiskBlobCache blocked(root_ / "plain-file" / "cache", 1 << 20);
    blocked.store(key.data(), key.size(), good.data(), good.size());
    expectStats(blocked.snapshot(), {.failures = 1});
}

TEST_F(DiskBlobCacheTest, StoringAKeyAgainReplacesItsFile) {
    DiskBlobCache cache(dir_, 1 << 20);
    const Bytes key = bytesOf("again");
    const Bytes first = patternBytes(300, 1);
    const Bytes second = patternBytes(120, 2);
    cache.store(key.data(), key.size(), first.data(), first.size());
    cache.store(key.data(), key.size(), second.data(), second.size());
    EXPECT_EQ(roundTrip(cache, key), second);
    const auto stats = cache.snapshot();
    EXPECT_EQ(stats.entries, 1u);
    // The old file of 380 bytes is taken off the estimate and the new one of 120 + 80 put on.
    // Adding without subtracting would give 580 and two entries. The store counter still counts
    // both writes.
    EXPECT_EQ(stats.bytes, 200u);
    EXPECT_EQ(stats.stores, 2u);
    EXPECT_EQ(blobFiles(dir_), 1u);
}

// Files of 180 bytes (100-byte values); the cap holds three of them.
TEST_F(DiskBlobCacheTest, EvictionDeletesTheLeastRecentlyUsedFirst) {
    DiskBlobCache cache(dir_, 3 * 180);
    std::vector<Bytes> keys;
    for (int i = 0; i < 4; ++i) keys.push_back(bytesOf("key-" + std::to_string(i)));
    const Bytes value = patternBytes(100, 3);
    // The third store reaches 540 exactly, which is not over the cap, so nothing is evicted yet.
    for (int i = 0; i < 3; ++i) cache.store(keys[i].data(), keys[i].size(), value.data(), value.size());
    // key-0 was written longest ago but is read now; key-1 was never read.
    age(cache.pathFor(keys[0].data(), keys[0].size()), std::chrono::hours(3));
    age(cache.pathFor(keys[1].data(), keys[1].size()), std::chrono::hours(2));
    age(cache.pathFor(keys[2].data(), keys[2].size()), std::chrono::hours(1));
    // The load makes key-0 the most recently used, though its file had the oldest time. The order
    // from oldest is now key-1, key-2, key-0.
    EXPECT_EQ(roundTrip(cache, keys[0]), value);

    // Four files make 720 bytes; deleting key-1 alone brings that back to 540.
    cache.store(keys[3].data(), keys[3].size(), value.data(), value.size()); // over the cap
    EXPECT_FALSE(fs::exists(cache.pathFor(keys[1].data(), keys[1].size())));
    for (int i : {0, 2, 3}) EXPECT_TRUE(fs::exists(cache.pathFor(keys[i].data(), keys[i].size()))) << i;
    auto stats = cache.snapshot();
    EXPECT_EQ(stats.evicted, 1u);
    EXPECT_EQ(stats.entries, 3u);
    EXPECT_EQ(stats.bytes, 540u);

    // A large value pushes out as many old files as it needs.
    const Bytes large = patternBytes(300, 4);
    const Bytes largeKey = bytesOf("large");
    // The new file has 380 bytes, making 920 in all. Removing two old files leaves 560, still too
    // much, so a third goes and 380 remain. With the earlier eviction that makes four.
    cache.store(largeKey.data(), largeKey.size(), large.data(), large.size());
    EXPECT_LE(directoryBytes(dir_), 540u);
    EXPECT_TRUE(fs::exists(cache.pathFor(largeKey.data(), largeKey.size())));
    stats = cache.snapshot();
    EXPECT_EQ(stats.evicted, 4u);
    // An eviction pass has just run, so the counters must match the directory exactly.
    EXPECT_EQ(stats.bytes, directoryBytes(dir_));
    EXPECT_EQ(stats.entries, blobFiles(dir_));
}

TEST_F(DiskBlobCacheTest, EvictionBreaksTimeTiesByPath) {
    const Bytes value = patternBytes(100, 3);
    // Taken once, so the three files carry the same time and age cannot decide between them.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    {
        DiskBlobCache roomy(dir_, 1 << 20);
        // Stored out of alphabetical order, so evicting by order of storing would delete "b" and
        // fail the test.
        for (const char* k : {"b", "a", "c"}) {
            const Bytes key = bytesOf(k);
            roomy.store(key.data(), key.size(), value.data(), value.size());
            fs::last_write_time(roomy.pathFor(key.data(), key.size()), when);
        }
    }
    // Room for two of the three 180-byte files, so exactly one has to go.
    DiskBlobCache cache(dir_, 2 * 180);
    cache.evictToMaximum();
    // File names are the keys in hex, and "a" is 0x61.
    EXPECT_FALSE(fs::exists(dir_ / "61.blob")) << "\"a\" sorts first";
    EXPECT_TRUE(fs::exists(dir_ / "62.blob"));
    EXPECT_TRUE(fs::exists(dir_ / "63.blob"));
}

TEST_F(DiskBlobCacheTest, EverySixtyFourthStoreResynchronisesTheCountersBelowTheCap) {
    DiskBlobCache cache(dir_, 1 << 20);
    const Bytes value = patternBytes(20, 1);
    auto storeNumber = [&](int i) {
        const Bytes key = bytesOf("entry-" + std::to_string(i));
        cache.store(key.data(), key.size(), value.data(), value.size());
    };
    // One store short of the pass that the 64th triggers.
    for (int i = 0; i < 63; ++i) storeNumber(i);
    for (int i = 0; i < 10; ++i) {
        const Bytes key = bytesOf("entry-" + std::to_string(i));
        fs::remove(cache.pathFor(key.data(), key.size()));
    }
    // A snapshot reports the running counters and does not look at the directory, so files removed
    // from outside are still counted.
    EXPECT_EQ(cache.snapshot().entries, 63u) << "estimates until the next pass";
    storeNumber(63);
    auto stats = cache.snapshot();
    // 63 stored, 10 removed, 1 added by the store that triggered the pass. Each file is 20 + 80 =
    // 100 bytes, far below the cap, so the pass corrects the counters without evicting.
    EXPECT_EQ(stats.entries, 54u);
    EXPECT_EQ(stats.bytes, 54u * 100u);
    EXPECT_EQ(stats.evicted, 0u);

    // The count starts again from that pass.
    for (int i = 10; i < 15; ++i) {
        const Bytes key = bytesOf("entry-" + std::to_string(i));
        fs::remove(cache.pathFor(key.data(), key.size()));
    }
    for (int i = 64; i < 127; ++i) storeNumber(i);
    // 63 more stores are one short again, so the five removed files still count: 117.
    EXPECT_EQ(cache.snapshot().entries, 54u + 63u);
    storeNumber(127);
    // The 64th store since the last pass drops the five: 54 - 5 + 64 = 113.
    EXPECT_EQ(cache.snapshot().entries, 54u - 5u + 64u);
}

TEST_F(DiskBlobCacheTest, EvictionRemovesStaleLeftoversOfInterruptedWrites) {
    DiskBlobCache cache(dir_, 1 << 20);
    const Bytes key = bytesOf("kept");
    const Bytes value = patternBytes(40, 1);
    cache.store(key.data(), key.size(), value.data(), value.size());
    // "6b657074" is "kept" in hex, so the temporary files carry the name of the stored key
    // followed by a suffix.
    const fs::path stale = dir_ / "6b657074.blob.tmp-1234-1";
    const fs::path fresh = dir_ / "6b657074.blob.tmp-5678-2";
    const fs::path foreign = dir_ / "readme.tmp-1";
    for (const fs::path& p : {stale, fresh, foreign}) writeFile(p, patternBytes(10, 2));
    age(stale, std::chrono::hours(1));
    // As old as the stale file, so what spares it is its name, which lacks the ".blob" part, and
    // not its age.
    age(foreign, std::chrono::hours(1));

    // The directory is far below the cap, so the clean-up must not depend on there being too many
    // bytes.
    cache.evictToMaximum();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh)) << "a write may still be under way";
    EXPECT_TRUE(fs::exists(foreign)) << "not ours";
    EXPECT_EQ(roundTrip(cache, key), value);
    // Deleted leftovers are not entries and do not count as evictions.
    EXPECT_EQ(cache.snapshot().evicted, 0u);
}

// Threads storing, loading and evicting the same and different keys under a cap that forces
// eviction all the time: every load answers 0 or the exact value, nothing is ever corrupt, and
// the directory ends under the cap.
TEST_F(DiskBlobCacheTest, ConcurrentUseNeverSeesAHalfWrittenFile) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    constexpr std::uint64_t kCap = 16 * 1024;
    DiskBlobCache cache(dir_, kCap);
    // The value depends on the key alone, so whichever thread stored it, a reader can work out
    // what it must get. Sizes run from 200 to 1100 bytes. The files of all 40 keys together would
    // take 28450 bytes, well over the cap of 16384.
    auto valueFor = [](int key) { return patternBytes(200 + (key % 7) * 150, static_cast<unsigned>(key)); };

    std::atomic<int> wrongLoads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop variable changes while threads run. The rest is
        // shared by reference, which holds because the threads are joined before those locals go
        // away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // 7 has no common factor with 40, so a thread passes through all 40 keys in 40
                // rounds, and the offset by thread lets them meet on the same keys at different
                // times.
                const int k = (round * 7 + t * 3) % 40;
                const Bytes key = bytesOf("shared-" + std::to_string(k));
                const Bytes value = valueFor(k);
                if ((round + t) % 3 == 0) {
                    cache.store(key.data(), key.size(), value.data(), value.size());
                } else {
                    const std::size_t size = cache.load(key.data(), key.size(), nullptr, 0);
                    if (size == 0) continue;
                    Bytes out(size);
                    const std::size_t copied = cache.load(key.data(), key.size(), out.data(), out.size());
                    // Zero is accepted here because another thread may evict the file between the
                    // size query and the copy. Anything else must be the complete value.
                    if (copied != 0 && (copied != value.size() || out != value)) ++wrongLoads;
                }
                // Requests eviction after rounds 49, 99 and 149, on top of what the stores cause.
                // A round that ended early on a miss does not get here.
                if (round % 50 == 49) cache.requestEviction();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(wrongLoads.load(), 0);
    // Run after the join, with no other thread active, so the counters and the directory can be
    // compared exactly below.
    cache.requestEviction();
    const auto stats = cache.snapshot();
    EXPECT_EQ(stats.corrupt, 0u);
    EXPECT_EQ(stats.failures, 0u);
    // Guards the test itself: without evictions the threads would not have met the races it is
    // about.
    EXPECT_GT(stats.evicted, 0u);
    EXPECT_LE(directoryBytes(dir_), kCap);
    EXPECT_EQ(stats.bytes, directoryBytes(dir_));
    EXPECT_EQ(stats.entries, blobFiles(dir_));
}

} // namespace
} // namespace rhi::detail
