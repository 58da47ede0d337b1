#include "CodeCacheTestSupport.h"

#include "tovarin/js_runtime/detail/CodeCacheDirectoryQuota.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace tovarin::js_runtime::test {
namespace {

namespace fs = std::filesystem;
using detail::enforceDirectoryQuota;

class CodeCacheDirectoryQuotaTest : public ::testing::Test {
protected:
    // A file of `size` bytes whose write time lies `age` seconds in the past, so the order of
    // files never depends on the file system's time-stamp granularity.
    fs::path file(const std::string& name, std::size_t size, int age) const {
        const fs::path path = scratch / name;
        writeBytes(path, Bytes(size, 0x5A));
        fs::last_write_time(path, now - std::chrono::seconds(age));
        return path;
    }

    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            result.insert(entry.path().filename().string());
        }
        return result;
    }

    ScratchDirectory scratch;
    const fs::file_time_type now = fs::file_time_type::clock::now();
};

TEST_F(CodeCacheDirectoryQuotaTest, ExactlyAtTheQuotaNothingIsDeleted) {
    file("a.v8cc", 100, 30);
    file("b.v8cc", 100, 20);
    const fs::path keep = file("c.v8cc", 100, 10);
    enforceDirectoryQuota(scratch.path(), ".v8cc", 300, keep);
    EXPECT_EQ(names(), (std::set<std::string>{"a.v8cc", "b.v8cc", "c.v8cc"}));
}

TEST_F(CodeCacheDirectoryQuotaTest, OldestFilesGoFirstUntilUnderTheQuota) {
    file("newer.v8cc", 100, 20);
    file("oldest.v8cc", 100, 40);
    file("older.v8cc", 100, 30);
    const fs::path keep = file("new.v8cc", 100, 10);
    enforceDirectoryQuota(scratch.path(), ".v8cc", 250, keep);
    EXPECT_EQ(names(), (std::set<std::string>{"newer.v8cc", "new.v8cc"}));
}

TEST_F(CodeCacheDirectoryQuotaTest, TheKeptFileSurvivesBeingTheOldest) {
    // A clock step backwards left the file just written with the oldest time.
    const fs::path keep = file("written.v8cc", 100, 50);
    file("a.v8cc", 100, 30);
    file("b.v8cc", 100, 20);
    file("c.v8cc", 100, 10);
    enforceDirectoryQuota(scratch.path(), ".v8cc", 300, keep);
    EXPECT_EQ(names(), (std::set<std::string>{"written.v8cc", "b.v8cc", "c.v8cc"}));
}

TEST_F(CodeCacheDirectoryQuotaTest, AKeptFileAboveTheQuotaAloneRemains) {
    file("a.v8cc", 10, 30);
    file("b.v8cc", 10, 20);
    const fs::path keep = file("huge.v8cc", 500, 10);
    enforceDirectoryQuota(scratch.path(), ".v8cc", 100, keep);
    EXPECT_EQ(names(), (std::set<std::string>{"huge.v8cc"}));
}

TEST_F(CodeCacheDirectoryQuotaTest, OnlyMatchingRegularFilesCount) {
    // None of these count or go, however large or old.
    file("notes.txt", 10000, 100);
    file("entry.v8cc.tmp-123-4", 10000, 100);
    fs::create_directory(scratch / "folder.v8cc");
    writeBytes(scratch / "folder.v8cc" / "inner.v8cc", Bytes(10000, 1));
    fs::create_symlink(scratch / "missing", scratch / "dangling.v8cc");
    // A link to a regular file counts with the target's size; deleting it removes only the link.
    const fs::path target = file("target.bin", 100, 100);
    fs::create_symlink(target, scratch / "link.v8cc");
    file("a.v8cc", 100, 40);
    const fs::path keep = file("b.v8cc", 100, 10);

    // link + a + b = 300 bytes, 200 allowed. The link is judged by its target's time, the oldest.
    enforceDirectoryQuota(scratch.path(), ".v8cc", 200, keep);
    EXPECT_EQ(names(), (std::set<std::string>{"notes.txt", "entry.v8cc.tmp-123-4", "folder.v8cc", "dangling.v8cc",
                                              "target.bin", "a.v8cc", "b.v8cc"}));
    EXPECT_TRUE(fs::exists(scratch / "folder.v8cc" / "inner.v8cc"));
}

TEST_F(CodeCacheDirectoryQuotaTest, AMissingDirectoryLeavesNothingToDo) {
    enforceDirectoryQuota(scratch / "absent", ".v8cc", 0, scratch / "absent" / "x.v8cc");
    EXPECT_FALSE(fs::exists(scratch / "absent"));
}

TEST_F(CodeCacheDirectoryQuotaTest, EveryWriteKeepsTheCacheDirectoryUnderItsQuota) {
    // Three cache objects over one directory, one after the other; the quota holds two entries.
    using v8_engine::V8CodeCache;
    ensureEngine();
    const fs::path directory = scratch / "v8-code-cache";
    constexpr std::uint64_t kEntry = V8CodeCache::kHeaderBytes + 1000;
    std::vector<V8CodeCache::Identity> written;
    for (int index = 0; index < 3; ++index) {
        {
            V8CodeCache cache(directory, kEntry, 2 * kEntry);
            written.push_back(cache.identity("script " + std::to_string(index), "a.js", 0, 0));
            cache.publish(written.back(), Bytes(1000, static_cast<std::uint8_t>(index)));
        }
        fs::last_write_time(entryPath(directory, written.back()), now - std::chrono::seconds(100 - index));
    }
    EXPECT_FALSE(fs::exists(entryPath(directory, written[0])));
    EXPECT_TRUE(fs::exists(entryPath(directory, written[1])));
    EXPECT_TRUE(fs::exists(entryPath(directory, written[2])));
}

} // namespace
} // namespace tovarin::js_runtime::test
