/*
 * Exercises file operations on real files: publishing, linking or copying into place, sealing,
 * identity, removal and temporary directories, plus path text and UTF-8 checks that touch no disk.
 * The operations return either a value or an error holding the name of the failed step and, where
 * checked, the path and error code; the tests pin these down along with what is left on disk.
 * Tests that use the disk work in their own ScratchDirectory. Two depend on the machine: one is
 * skipped without a second file system, the other removes files in a child process with lowered
 * privileges.
 */
#include "OsFileTestSupport.h"
#include "os/NativeFile.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using os::test::readWholeFile;
using os::test::ScratchDirectory;
using os::test::writePlainFile;

// A successful publish consumes the source name; a refused one must leave both files as they were.
TEST(NativeFile, PublishMovesAFileButNeverReplacesOne) {
    ScratchDirectory scratch;
    writePlainFile(scratch / "staged", "new");
    ASSERT_TRUE(os::publishFileNoReplace(scratch / "staged", scratch / "object"));
    EXPECT_FALSE(fs::exists(scratch / "staged"));
    EXPECT_EQ(readWholeFile(scratch / "object"), "new");

    writePlainFile(scratch / "second", "other");
    auto refused = os::publishFileNoReplace(scratch / "second", scratch / "object");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().operation, "publish_no_replace");
    // The error names the destination, which was in the way, and not the source.
    EXPECT_EQ(refused.error().path, scratch / "object");
    EXPECT_EQ(refused.error().error, std::errc::file_exists);
    EXPECT_EQ(readWholeFile(scratch / "object"), "new");
    // The refused source keeps its name and content, so the caller still holds the data.
    EXPECT_EQ(readWholeFile(scratch / "second"), "other");
}

// Calls the fallback directly, so it is covered even where publishFileNoReplace() succeeds by
// other means. Its errors carry their own operation name, "publish_link".
TEST(NativeFile, PublishFallbackLinksThenUnlinksAndStillRefusesToReplace) {
    ScratchDirectory scratch;
    writePlainFile(scratch / "staged", "new");
    ASSERT_TRUE(os::detail::publishFileByLink(scratch / "staged", scratch / "object"));
    // The vanished source name shows that the unlink step ran; a link alone would leave both
    // names.
    EXPECT_FALSE(fs::exists(scratch / "staged"));
    EXPECT_EQ(readWholeFile(scratch / "object"), "new");

    writePlainFile(scratch / "second", "other");
    auto refused = os::detail::publishFileByLink(scratch / "second", scratch / "object");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().operation, "publish_link");
    EXPECT_EQ(refused.error().path, scratch / "object");
    EXPECT_EQ(refused.error().error, std::errc::file_exists);
    EXPECT_EQ(readWholeFile(scratch / "object"), "new");
    EXPECT_EQ(readWholeFile(scratch / "second"), "other");
}

TEST(NativeFile, MaterializeLinksOnOneFileSystemAndRefusesAnExistingDestination) {
    ScratchDirectory scratch;
    writePlainFile(scratch / "object", "content");
    // Neither "bundle" nor "assets" exists yet, so the call has to create the parents itself.
    const fs::path installed = scratch / "bundle" / "assets" / "a.bin";
    ASSERT_TRUE(os::materializeFile(scratch / "object", installed));
    // Equal identities prove a hard link; a copy would be a separate file with an identity of its
    // own.
    EXPECT_EQ(*os::nativeFileIdentity(installed), *os::nativeFileIdentity(scratch / "object"));

    auto refused = os::materializeFile(scratch / "object", installed);
    ASSERT_FALSE(refused);
    // The refusal is reported under the copy step although the first call produced a link.
    EXPECT_EQ(refused.error().operation, "copy_file");
    EXPECT_EQ(refused.error().path, installed);
    EXPECT_EQ(refused.error().error, std::errc::file_exists);

    // A bare name has an empty parent path. The call fails at creating the parent and does not
    // fall back to the working directory.
    auto bare = os::materializeFile(scratch / "object", "no-parent");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().operation, "create_directories");
}

// Hard links cannot cross file systems, so a source on another device forces the copy.
TEST(NativeFile, MaterializeAcrossFileSystemsCopiesWithTheSourcePermissions) {
    const fs::path otherRoot = "/dev/shm";
    ScratchDirectory scratch;
    struct stat here {};
    struct stat there {};
    // The device numbers are compared only after both stat calls succeeded; a missing /dev/shm
    // leads to the skip as well.
    if (::stat(scratch.path().c_str(), &here) != 0 || ::stat(otherRoot.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at " << otherRoot;
    }
    // The process id keeps test runs going on at the same time from sharing this file, which lies
    // outside the scratch directory.
    const fs::path source = otherRoot / ("tovarin-os-materialize-" + std::to_string(::getpid()));
    writePlainFile(source, "copied");
    // With the common umask of 022 a new file would get 0644, so finding 0640 on the copy shows
    // that the mode came from the source.
    fs::permissions(source, fs::perms(0640));

    auto result = os::materializeFile(source, scratch / "dest" / "file");
    // Mode and content are collected and the source removed before anything is asserted, because a
    // failing ASSERT returns at once and would leave the file in /dev/shm.
    const mode_t mode = os::test::modeOf(scratch / "dest" / "file");
    const std::string content = readWholeFile(scratch / "dest" / "file");
    fs::remove(source);
    ASSERT_TRUE(result) << result.error().operation;
    EXPECT_EQ(content, "copied");
    EXPECT_EQ(mode, 0640u);
}

// The expected mode is the old one without 0222: 0755 becomes 0555, and 04755 becomes 04555 with
// its set-user-ID bit kept. The 0444 row shows that sealing a sealed file succeeds and changes
// nothing.
TEST(NativeFile, SealingClearsOnlyTheWriteBits) {
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0644, 0444}, {0755, 0555}, {0600, 0400}, {0444, 0444}, {04755, 04555}};
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The mode is printed in decimal here, so 0644 gives "file-420".
        const fs::path file = scratch / ("file-" + std::to_string(c.before));
        writePlainFile(file, "x");
        // chmod sets the mode exactly, whereas the mode of a newly created file is subject to the
        // umask.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        // Read-only means that none of the three write bits is set: 0644 & 0222 leaves 0200, so
        // that file counts as writable. The answer concerns the bits, not what the calling user
        // may do.
        EXPECT_EQ(*os::isFileReadOnly(file), (c.before & 0222) == 0);
        ASSERT_TRUE(os::makeFileReadOnly(file));
        EXPECT_EQ(os::test::modeOf(file), c.after);
        EXPECT_TRUE(*os::isFileReadOnly(file));
    }

    auto missing = os::makeFileReadOnly(scratch / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "file_permissions");
    EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
}

TEST(NativeFile, IdentityIsSharedByHardLinksButNotBySymbolicLinks) {
    ScratchDirectory scratch;
    writePlainFile(scratch / "file", "x");
    ASSERT_TRUE(os::createHardLink(scratch / "file", scratch / "hard"));
    fs::create_symlink(scratch / "file", scratch / "soft");

    const auto file = *os::nativeFileIdentity(scratch / "file");
    EXPECT_EQ(*os::nativeFileIdentity(scratch / "hard"), file);
    // A symbolic link is identified as itself and not as the file it points to.
    EXPECT_NE(*os::nativeFileIdentity(scratch / "soft"), file);

    // Ordered sets count hard-linked files once.
    std::set<os::NativeFileIdentity> identities{file, *os::nativeFileIdentity(scratch / "hard"),
                                                *os::nativeFileIdentity(scratch / "soft")};
    // Three names but two identities: "file" and "hard" are the same file, "soft" is another.
    EXPECT_EQ(identities.size(), 2u);
    // The first field decides the order and the second only breaks ties, so {1, 9} sorts before
    // {2, 0}.
    EXPECT_LT((os::NativeFileIdentity{1, 9}), (os::NativeFileIdentity{2, 0}));
    EXPECT_LT((os::NativeFileIdentity{1, 1}), (os::NativeFileIdentity{1, 2}));

    auto taken = os::createHardLink(scratch / "file", scratch / "hard");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().operation, "create_hard_link");
    EXPECT_EQ(taken.error().path, scratch / "hard");
    EXPECT_EQ(taken.error().error, std::errc::file_exists);

    auto missing = os::nativeFileIdentity(scratch / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "file_identity");
}

TEST(NativeFile, RemoveFileTakesFilesLinksAndEmptyDirectoriesOnly) {
    ScratchDirectory scratch;
    // A missing path is not an error: the call succeeds and holds false. The star reads that value
    // out of the result.
    EXPECT_FALSE(*os::removeFile(scratch / "missing"));

    writePlainFile(scratch / "target", "keep");
    fs::create_symlink(scratch / "target", scratch / "link");
    EXPECT_TRUE(*os::removeFile(scratch / "link"));
    // Removing the link must leave its target alone.
    EXPECT_EQ(readWholeFile(scratch / "target"), "keep");
    EXPECT_TRUE(*os::removeFile(scratch / "target"));

    fs::create_directories(scratch / "full" / "inner");
    // A directory with entries is refused as a whole. Once "inner" is gone, the same call on
    // "full" succeeds.
    auto refused = os::removeFile(scratch / "full");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().operation, "remove_file");
    EXPECT_EQ(refused.error().path, scratch / "full");
    EXPECT_TRUE(*os::removeFile(scratch / "full" / "inner"));
    EXPECT_TRUE(*os::removeFile(scratch / "full"));
}

TEST(NativeFile, RemoveTreeCountsEntriesAndNeverFollowsLinks) {
    ScratchDirectory scratch;
    // Nothing to remove counts as success with zero entries, even when the parent is missing too.
    EXPECT_EQ(*os::removeTree(scratch / "missing"), 0u);
    EXPECT_EQ(*os::removeTree(scratch / "missing" / "deeper"), 0u);

    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    writePlainFile(outside / "precious", "keep");

    fs::create_directory_symlink(outside, scratch / "dir-link");
    // The link itself is the one entry counted; following it would have raised the count and
    // deleted "precious".
    EXPECT_EQ(*os::removeTree(scratch / "dir-link"), 1u);
    EXPECT_EQ(readWholeFile(outside / "precious"), "keep");

    fs::create_directory(scratch / "pair");
    writePlainFile(scratch / "pair" / "a", "a");
    writePlainFile(scratch / "pair" / "b", "b");
    // The count includes the root: "a", "b" and "pair" make 3.
    EXPECT_EQ(*os::removeTree(scratch / "pair"), 3u);
    EXPECT_FALSE(fs::exists(scratch / "pair"));

    // A tree holding links into the outside directory: only the links go.
    fs::create_directories(scratch / "tree" / "nested" / "deep");
    writePlainFile(scratch / "tree" / "nested" / "deep" / "file", "x");
    fs::create_directory_symlink(outside, scratch / "tree" / "nested" / "escape");
    fs::create_symlink(outside / "precious", scratch / "tree" / "file-link");
    // The six entries are "tree", "nested", "deep", "file", "escape" and "file-link". What the two
    // links point to is neither counted nor touched.
    EXPECT_EQ(*os::removeTree(scratch / "tree"), 6u);
    EXPECT_FALSE(fs::exists(scratch / "tree"));
    EXPECT_EQ(readWholeFile(outside / "precious"), "keep");
}

// A directory inside the tree swapped for a link to the outside between the look and the listing
// still never takes the outside with it. Another thread keeps swapping while trees are removed.
TEST(NativeFile, RemoveTreeNeverFollowsADirectorySwappedForALink) {
    ScratchDirectory scratch;
    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    constexpr int kVictims = 64;
    const auto name = [](const char* stem, int i) { return stem + std::to_string(i); };
    // The outcome depends on thread timing, so the race is run many times with fresh directories.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i) writePlainFile(outside / name("precious-", i), "keep");
        const fs::path tree = scratch / "tree";
        const fs::path parked = scratch / "parked";
        // Parked directories sit beside the tree on the same file system, so a plain rename can
        // move them out and back.
        fs::create_directories(parked);
        // Each victim has a child, so the removal has to list and enter the directories that are
        // being swapped.
        for (int i = 0; i < kVictims; ++i) fs::create_directories(tree / name("d", i) / "inner");
        std::atomic<bool> stop{false};
        // Half the time each directory has stepped aside and a link to the outside holds its name.
        std::thread swapper([&] {
            std::error_code ignored;
            while (!stop) {
                for (int i = 0; i < kVictims; ++i) {
                    // The link is created only if the directory was moved away; once the remover
                    // has deleted it, the rename fails and the name stays free.
                    if (::rename((tree / name("d", i)).c_str(), (parked / name("d", i)).c_str()) == 0) {
                        fs::create_directory_symlink(outside, tree / name("d", i), ignored);
                    }
                }
                for (int i = 0; i < kVictims; ++i) {
                    // Only a link is taken away here, to make room for the parked directory. The
                    // rename back may fail, for instance when nothing was parked, and that is
                    // ignored.
                    if (fs::is_symlink(tree / name("d", i), ignored)) fs::remove(tree / name("d", i), ignored);
                    (void)::rename((parked / name("d", i)).c_str(), (tree / name("d", i)).c_str());
                }
            }
        });
        // The swapper can put names back during a removal, so a single attempt may fail; the loop
        // tries up to 20 times and ignores the results, since only the outside files matter.
        // symlink_status looks at the tree's own entry without following a link.
        for (int attempt = 0; attempt < 20 && fs::exists(fs::symlink_status(tree)); ++attempt) (void)os::removeTree(tree);
        stop = true;
        // Joining comes before the cleanup, so no rename runs during it, and before the assertion,
        // because returning with a joinable thread would terminate the process.
        swapper.join();
        std::error_code ignored;
        fs::remove_all(tree, ignored);
        fs::remove_all(parked, ignored);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(fs::exists(outside / name("precious-", i))) << "a file outside the tree was removed";
        }
    }
}

TEST(NativeFile, RemoveTreeReportsTheEntryItCouldNotRemove) {
    ScratchDirectory scratch;
    const fs::path locked = scratch / "locked";
    fs::create_directories(locked / "inner");
    writePlainFile(locked / "inner" / "file", "x");
    // Without a write bit on "inner" its entries cannot be removed (root in
    // the test process is dropped in the child).
    fs::permissions(locked / "inner", fs::perms(0555));

    std::string output;
    // Privileges are dropped in a child so that the test process keeps its own. The exit code
    // tells the outcomes apart: 10 if dropping failed, 11 if the removal unexpectedly succeeded, 0
    // if it failed as intended and printed its error.
    const int status = os::test::runInChild(
        [&] {
            if (!os::test::dropPrivilegesInChild()) {
                return 10;
            }
            auto result = os::removeTree(locked);
            if (result) {
                return 11;
            }
            std::printf("%s|%s", std::string(result.error().operation).c_str(), result.error().path.c_str());
            return 0;
        },
        &output);
    ASSERT_EQ(status, 0);
    // The error names the file deep in the tree that could not be removed, not the root passed to
    // the call.
    EXPECT_EQ(output, "remove_file|" + (locked / "inner" / "file").string());
    EXPECT_TRUE(fs::exists(locked / "inner" / "file"));
}

TEST(NativeFile, TemporaryDirectoriesAreNewEmptyAndUnique) {
    ScratchDirectory scratch;
    // The parent does not exist at first: the first call creates it and the other four find it in
    // place.
    const fs::path parent = scratch / "a" / "b";
    std::set<fs::path> made;
    for (int i = 0; i < 5; ++i) {
        auto created = os::createTemporaryDirectory(parent);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->parent_path(), parent);
        // The first number may be negative, so both "tmp-12-0" and "tmp--12-0" match.
        EXPECT_THAT(created->filename().string(), testing::MatchesRegex("tmp--?[0-9]+-[0-9]+"));
        EXPECT_TRUE(fs::is_directory(*created));
        EXPECT_TRUE(fs::is_empty(*created));
        made.insert(*created);
    }
    // A set drops repeats, so five entries mean five different paths.
    EXPECT_EQ(made.size(), 5u);

    writePlainFile(scratch / "file", "x");
    // A regular file stands where the parent directory should be, so the call fails at creating
    // the parent.
    auto blocked = os::createTemporaryDirectory(scratch / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().operation, "create_directories");
}

// The generic form merges repeated slashes but resolves nothing: "./x/../y" stays as it is, and a
// trailing slash is kept.
TEST(NativeFile, PathTextIsBytesOrTheGenericForm) {
    const struct {
        const char* path;
        const char* generic;
    } cases[] = {
        {"/", "/"}, {"a//b", "a/b"},          {"/usr///lib/", "/usr/lib/"}, {"dir/file.txt", "dir/file.txt"},
        {"", ""},   {"./x/../y", "./x/../y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::genericFilePathUtf8(c.path), c.generic) << c.path;
    }
    // The bytes 0xff and 0xfe never occur in UTF-8, so getting them back unchanged shows that the
    // conversion neither validates nor replaces them.
    const std::string raw("dir/\xff\xfe name", 12);
    EXPECT_EQ(os::filePathUtf8(raw), raw);
    EXPECT_EQ(os::nativeFilePath(raw), fs::path(raw));
}

TEST(NativeFile, StrictUtf8AcceptsExactlyWellFormedText) {
    using namespace std::string_literals;
    // The s suffix takes the length from the literal, so "\0"s is a string of one NUL byte and not
    // an empty one. Several rows sit on either side of a limit: ed 9f bf is U+D7FF and valid,
    // while the next sequence, ed a0 80, is U+D800 and refused.
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {""s, true},
        {"\0"s, true},
        {"plain ascii"s, true},
        {"\xc3\xa9"s, true},          // U+00E9
        {"\xe2\x82\xac"s, true},      // U+20AC
        {"\xf4\x8f\xbf\xbf"s, true},  // U+10FFFF
        {"\xf0\x9f\x8e\xae"s, true},  // U+1F3AE
        {"\xed\x9f\xbf"s, true},      // U+D7FF, just below the surrogates
        {"\xc0\x80"s, false},         // overlong NUL
        {"\xc1\xbf"s, false},         // overlong
        {"\xe0\x80\xaf"s, false},     // overlong 3-byte
        {"\xf0\x80\x80\xaf"s, false}, // overlong 4-byte
        {"\xed\xa0\x80"s, false},     // U+D800
        {"\xed\xbf\xbf"s, false},     // U+DFFF
        {"\xf4\x90\x80\x80"s, false}, // above U+10FFFF
        {"\xf5\x80\x80\x80"s, false}, // lead byte beyond the range
        {"\x80"s, false},             // lone continuation byte
        {"\xe2\x82"s, false},         // cut after the second byte
        {"a\xc3"s, false},            // cut at the end
        {"\xc3\x28"s, false},         // second byte not a continuation
        {"\xff"s, false},
    };
    for (const auto& c : cases) {
        // PrintToString escapes unprintable bytes, which keeps a failure message readable for
        // malformed input.
        EXPECT_EQ(os::strictUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

} // namespace
