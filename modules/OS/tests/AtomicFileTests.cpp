/*
 * Runs the atomic file writers against real files in a fresh scratch directory and checks what
 * remains on disk: content, permission bits, directory entries and the reported error. A writer
 * creates a temporary file beside the destination, fills it, renames it over the destination and,
 * for the private durable writers, flushes the parent directory. The tests make these steps fail
 * in turn with a missing parent, an occupied destination, planted links and an unreadable
 * directory, then compare the operation and path in the error. The last two tests race threads on
 * one destination and kill a writing child process, using contents whose size and letter show
 * whether a file is whole.
 */
#include "OsFileTestSupport.h"
#include "os/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using os::AtomicFileOperation;
using os::test::readWholeFile;
using os::test::ScratchDirectory;

// Sorted because directory iteration has no defined order, so callers can compare the result with
// an exact list. A leftover temporary file appears as an extra name and fails that comparison.
std::vector<std::string> entryNames(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns a view into the string's own storage, so the string must outlive the span. Callers keep
// it in a named variable for that reason.
std::span<const std::byte> bytesOf(const std::string& text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

TEST(AtomicFile, EveryWriterReplacesContentAndLeavesOnlyTheDestination) {
    using Writer = os::Expected<void, os::AtomicFileError> (*)(const fs::path&, std::string_view);
    // One function pointer type covers the four writers. The byte writer takes a span of bytes
    // instead of a string view, so a lambda without captures adapts it and still converts to the
    // pointer.
    const std::vector<std::pair<const char*, Writer>> writers = {
        {"bytes",
         [](const fs::path& p, std::string_view t) {
             return os::writeFileAtomically(p, std::as_bytes(std::span<const char>(t.data(), t.size())));
         }},
        {"text", os::writeTextFileAtomically},
        {"private", os::writePrivateTextFileDurably},
        {"private strict", os::writePrivateTextFileDurablyStrict},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        ScratchDirectory scratch;
        const fs::path destination = scratch / "state.json";

        // Bytes pass unchanged, including NUL and bytes that are not UTF-8.
        const std::string first("one\0\xff\r\n", 7);
        // The explicit length of 7 counts the NUL and the three bytes after it. Built from the
        // bare literal, the string would end at the NUL and hold just "one".
        ASSERT_TRUE(write(destination, first));
        EXPECT_EQ(readWholeFile(destination), first);

        // Three bytes replace seven, so a writer that wrote over the old file in place without
        // truncating it would leave a tail and fail here.
        ASSERT_TRUE(write(destination, "two"));
        EXPECT_EQ(readWholeFile(destination), "two");

        // Empty text is a valid content: the destination must become a regular file of zero bytes,
        // neither be removed nor keep "two".
        ASSERT_TRUE(write(destination, ""));
        EXPECT_TRUE(fs::is_regular_file(destination));
        EXPECT_EQ(fs::file_size(destination), 0u);

        // After three successful writes a single entry remains, which shows that each temporary
        // file was renamed away and not copied.
        EXPECT_THAT(entryNames(scratch.path()), testing::ElementsAre("state.json"));
    }
}

TEST(AtomicFile, CreationModeFollowsTheWriterNotTheOldFile) {
    // Pins the umask so that the expected mode of the plain writer doesn't depend on the
    // environment: 0666 with the bits of 022 cleared gives 0644.
    os::test::ScopedUmask umask(022);
    ScratchDirectory scratch;
    const fs::path destination = scratch / "settings.json";

    os::test::writePlainFile(destination, "old");
    // The old file is deliberately readable by others. Had the private writer kept the mode of the
    // file it replaces, the next check would see 0644 and not 0600.
    fs::permissions(destination, fs::perms(0644));
    ASSERT_TRUE(os::writePrivateTextFileDurably(destination, "private"));
    EXPECT_EQ(os::test::modeOf(destination), 0600u);

    ASSERT_TRUE(os::writeTextFileAtomically(destination, "plain"));
    EXPECT_EQ(os::test::modeOf(destination), 0644u); // 0666 less the umask

    ASSERT_TRUE(os::writePrivateTextFileDurablyStrict(destination, "private again"));
    EXPECT_EQ(os::test::modeOf(destination), 0600u);
}

TEST(AtomicFile, MissingDirectoryFailsAtCreateWithTheTemporaryName) {
    ScratchDirectory scratch;
    const fs::path destination = scratch / "absent" / "state.json";

    // The parent directory doesn't exist, so the very first step fails. The error must therefore
    // carry the temporary path, not the destination that the caller passed.
    auto result = os::writePrivateTextFileDurably(destination, "x");
    ASSERT_FALSE(result);
    const os::AtomicFileError& error = result.error();
    EXPECT_EQ(error.operation, AtomicFileOperation::CreateTemporaryFile);
    EXPECT_EQ(error.error, std::errc::no_such_file_or_directory);
    // Checked separately because comparing with std::errc also succeeds for an equivalent code of
    // the system category. The message check below relies on the generic category's text.
    EXPECT_EQ(error.error.category(), std::generic_category());
    EXPECT_THAT(error.path.string(), testing::StartsWith(destination.string() + ".tmp-"));
    EXPECT_EQ(error.message(), "failed to create temporary file '" + error.path.generic_string() +
                                   "': " + std::generic_category().message(ENOENT));
    // The writer must not create missing parent directories on the way to its failure.
    EXPECT_FALSE(fs::exists(scratch / "absent"));
}

TEST(AtomicFile, DirectoryAtDestinationFailsAtReplaceAndCleansUp) {
    ScratchDirectory scratch;
    const fs::path destination = scratch / "occupied";
    // A regular file can't be renamed over a directory. The temporary file is thus already
    // complete when the replacement fails, which is the case where the writer has to delete it.
    fs::create_directory(destination);

    auto result = os::writeTextFileAtomically(destination, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().operation, AtomicFileOperation::ReplaceDestination);
    // At this step the error names the destination, whereas a failure to create names the
    // temporary file.
    EXPECT_EQ(result.error().path, destination);
    EXPECT_THAT(result.error().message(), testing::StartsWith("failed to replace destination file '" +
                                                              destination.generic_string() + "': "));
    EXPECT_THAT(entryNames(scratch.path()), testing::ElementsAre("occupied"));
    EXPECT_TRUE(fs::is_empty(destination));
}

TEST(AtomicFile, PlantedLinkAtDestinationIsReplacedNotFollowed) {
    ScratchDirectory scratch;
    const fs::path victim = scratch / "victim";
    os::test::writePlainFile(victim, "precious");
    // The target starts at 0644, so a writer that followed the link and tightened the mode would
    // be noticed at the end as well as one that changed the content.
    fs::permissions(victim, fs::perms(0644));

    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        // Each pass needs its own name, because the first leaves a regular file at its destination
        // and creating a symbolic link over an existing entry fails.
        const fs::path destination = scratch / (strict ? "token-strict" : "token");
        fs::create_symlink(victim, destination);

        auto result = strict ? os::writePrivateTextFileDurablyStrict(destination, "secret")
                             : os::writePrivateTextFileDurably(destination, "secret");
        ASSERT_TRUE(result) << result.error().message();
        // is_symlink looks at the entry itself. Reading the content alone would not tell a
        // replaced link from one that had been followed.
        EXPECT_FALSE(fs::is_symlink(destination));
        EXPECT_EQ(readWholeFile(destination), "secret");
        EXPECT_EQ(os::test::modeOf(destination), 0600u);
    }
    EXPECT_EQ(readWholeFile(victim), "precious");
    EXPECT_EQ(os::test::modeOf(victim), 0644u);
}

TEST(AtomicFile, PlantedLinkAtTemporaryNameIsRefusedNotFollowed) {
    // The temporary name cannot be predicted from outside, but the step that
    // creates it must refuse a link whatever it points at (dangling or not).
    ScratchDirectory scratch;
    const fs::path victim = scratch / "victim";
    os::test::writePlainFile(victim, "precious");
    // Two calls for the same destination give different names, so both links can be planted side
    // by side: this one to an existing file, the next to a missing one.
    const fs::path temporary = os::detail::temporaryPath(scratch / "token");
    fs::create_symlink(victim, temporary);
    const fs::path dangling = os::detail::temporaryPath(scratch / "token");
    fs::create_symlink(scratch / "nowhere", dangling);

    for (const fs::path& planted : {temporary, dangling}) {
        const std::string text = "secret";
        // Calls the creating step directly with the planted name, since the public writers pick a
        // fresh name that the test could not know beforehand.
        auto result = os::detail::writeNewFile(planted, bytesOf(text), true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().operation, AtomicFileOperation::CreateTemporaryFile);
        // Exclusive creation reports an existing file for a symbolic link too, even a dangling
        // one. Opening without exclusivity would have followed the link.
        EXPECT_EQ(result.error().error, std::errc::file_exists);
    }
    EXPECT_EQ(readWholeFile(victim), "precious");
    // Following the dangling link would have created its target, so the absence of this file
    // proves that the link was not used.
    EXPECT_FALSE(fs::exists(scratch / "nowhere"));
}

// "<destination>.tmp-<ticks>-<sequence>": returns {ticks, sequence}, or
// nothing when the name has another shape.
std::optional<std::pair<std::string, std::uint64_t>> splitTemporaryName(const std::string& name,
                                                                        const std::string& destination) {
    const std::string prefix = destination + ".tmp-";
    if (name.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    const std::string rest = name.substr(prefix.size());
    // Splits at the last dash because the tick count may be negative. For "-12-3" the last dash is
    // at index 3, giving ticks "-12" and sequence "3".
    const std::size_t dash = rest.rfind('-');
    // Rejects an empty part on either side, so "-5" and "5-" fail. This also makes the later
    // access to ticks[0] valid.
    if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) {
        return std::nullopt;
    }
    const std::string ticks = rest.substr(0, dash);
    const std::string sequence = rest.substr(dash + 1);
    // Empty text is not a number here. It matters for "--3", where the ticks are a lone "-" and
    // nothing remains once the sign is removed.
    const auto digits = [](const std::string& text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(ticks[0] == '-' ? ticks.substr(1) : ticks) || !digits(sequence)) {
        return std::nullopt;
    }
    return std::pair{ticks, std::stoull(sequence)};
}

TEST(AtomicFile, TemporaryNamesLieBesideTheDestinationAndNeverRepeat) {
    const std::string destination = "/var/lib/x/state.json";
    const auto first = splitTemporaryName(os::detail::temporaryPath(destination).string(), destination);
    const auto second = splitTemporaryName(os::detail::temporaryPath(destination).string(), destination);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The sequence number makes the names differ even when both calls read the same clock value.
    // The difference is exactly one because nothing else in the process asks for a name in
    // between.
    EXPECT_EQ(second->second, first->second + 1);
}

TEST(AtomicFile, MessagesNameTheStepAndUseGenericPaths) {
    // Operations are given as plain integers so that 99, which matches no named step, can reach
    // the general wording.
    const struct {
        int operation;
        const char* step;
    } cases[] = {
        {0, "create temporary file"},  {1, "write temporary file"},     {2, "flush temporary file"},
        {3, "close temporary file"},   {4, "replace destination file"}, {5, "flush destination directory"},
        {99, "write file atomically"},
    };
    for (const auto& c : cases) {
        const auto error =
            os::detail::makeAtomicFileError(static_cast<AtomicFileOperation>(c.operation), "dir//sub/file",
                                            std::error_code(EIO, std::generic_category()));
        EXPECT_EQ(error.message(), std::string("failed to ") + c.step +
                                       " 'dir/sub/file': " + std::generic_category().message(EIO));
    }
}

TEST(AtomicFile, BareFileNameIsFlushedThroughTheCurrentDirectory) {
    ScratchDirectory scratch;
    // The current directory belongs to the whole process. It is restored before the assertions,
    // because a failing ASSERT returns at once and would leave later tests inside the scratch
    // directory.
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.path());
    auto result = os::writePrivateTextFileDurablyStrict("bare.json", "{}");
    fs::current_path(previous);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(readWholeFile(scratch / "bare.json"), "{}");
}

// The directory is writable and searchable but not readable, so the rename
// succeeds and the directory open for the flush fails (as a normal user).
TEST(AtomicFile, FailedDirectoryFlushIsAWarningOrAnErrorAfterTheContentIsInPlace) {
    ScratchDirectory scratch;
    const fs::path directory = scratch / "no-read";
    fs::create_directory(directory);
    // Root passes permission checks, so the child gives up its privileges before writing. The
    // directory then has to belong to the unprivileged user, as mode 0300 grants rights to the
    // owner alone.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(directory.c_str(), os::test::kUnprivilegedId, os::test::kUnprivilegedId), 0);
    }
    fs::permissions(directory, fs::perms(0300));
    const fs::path lenient = directory / "lenient.json";
    const fs::path strict = directory / "strict.json";

    std::string output;
    // Privileges are dropped in a child process so that the test process keeps its own. The exit
    // codes 10 to 13 tell which step failed, and the captured output is searched for the warning.
    const int status = os::test::runInChild(
        [&] {
            if (!os::test::dropPrivilegesInChild()) {
                return 10;
            }
            if (!os::writePrivateTextFileDurably(lenient, "lenient")) {
                return 11;
            }
            // The strict writer returns the failed flush as an error although the rename has
            // already happened. The content check after the child ends confirms that the new file
            // is there.
            auto strictResult = os::writePrivateTextFileDurablyStrict(strict, "strict");
            if (strictResult ||
                strictResult.error().operation != AtomicFileOperation::FlushDestinationDirectory ||
                strictResult.error().path != directory ||
                strictResult.error().error != std::errc::permission_denied) {
                return 12;
            }
            // The plain writers never open the directory.
            if (!os::writeTextFileAtomically(directory / "plain.json", "plain")) {
                return 13;
            }
            return 0;
        },
        &output);
    ASSERT_EQ(status, 0) << output;

    // Gives the owner read permission back, which listing the directory for its removal requires.
    fs::permissions(directory, fs::perms(0700));
    EXPECT_EQ(readWholeFile(lenient), "lenient");
    EXPECT_EQ(readWholeFile(strict), "strict");
    EXPECT_EQ(readWholeFile(directory / "plain.json"), "plain");

    const std::string warning =
        "Atomic replacement committed but parent directory flush failed | error=failed to "
        "flush destination directory '" +
        directory.generic_string() + "': " + std::generic_category().message(EACCES);
    // Exactly one warning is expected from three writes: the lenient writer logs it, the strict
    // one returns an error instead, and the plain one doesn't flush the directory.
    std::size_t warnings = 0;
    for (std::size_t at = output.find(warning); at != std::string::npos; at = output.find(warning, at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << output;
    EXPECT_THAT(output, testing::HasSubstr("warning"));
}

TEST(AtomicFile, AcceptingACommittedReplacementTurnsAnErrorIntoSuccess) {
    // A default Expected<void> stands for success and must pass through unchanged. The next case
    // fails after the rename, when the new content is already in place.
    EXPECT_TRUE(os::detail::acceptCommittedReplacement({}));
    EXPECT_TRUE(os::detail::acceptCommittedReplacement(
        os::Unexpected(os::detail::makeAtomicFileError(AtomicFileOperation::FlushDestinationDirectory, "/d",
                                                       std::error_code(EIO, std::generic_category())))));
}

TEST(AtomicFile, ConcurrentWritersToOneDestinationLeaveOneWholeContent) {
    ScratchDirectory scratch;
    const fs::path destination = scratch / "shared.bin";
    constexpr int kWriters = 6;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([&, writer] {
            // Size and letter both identify the writer: number 3 writes 65,539 bytes of 'd'. A
            // file mixed from two writers can't satisfy both.
            const std::string content(64 * 1024 + writer, static_cast<char>('a' + writer));
            for (int round = 0; round < kRounds; ++round) {
                if (!os::writeTextFileAtomically(destination, content)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const std::string content = readWholeFile(destination);
    // Must precede the subtraction below, which is unsigned and would wrap around for a shorter
    // file.
    ASSERT_GE(content.size(), 64u * 1024);
    const int writer = static_cast<int>(content.size() - 64 * 1024);
    ASSERT_LT(writer, kWriters);
    EXPECT_EQ(content, std::string(content.size(), static_cast<char>('a' + writer)));
    EXPECT_THAT(entryNames(scratch.path()), testing::ElementsAre("shared.bin"));
}

// A writer killed at an arbitrary point leaves the destination with either the
// old or the new content, whole; at worst a stray temporary file remains.
TEST(AtomicFile, WriterKilledMidWriteLeavesOldOrNewContentNeverAMix) {
    ScratchDirectory scratch;
    const fs::path destination = scratch / "state.bin";
    // The contents differ in length, 1,048,576 against 1,572,864 bytes, as well as in letter, so a
    // truncated file or a mix equals neither.
    const std::string contentA(1024 * 1024, 'A');
    const std::string contentB(3 * 512 * 1024, 'B');
    ASSERT_TRUE(os::writeTextFileAtomically(destination, contentA));

    // Kill delays spread over a few write cycles (microseconds).
    for (const int delay :
         {0, 150, 400, 700, 1100, 1600, 2300, 3100, 4200, 5500, 7000, 9000, 12000, 16000, 21000}) {
        SCOPED_TRACE(delay);
        // The child sends one byte through this pipe after its first completed write. The delay
        // therefore starts while the write loop is running and doesn't include the time to fork.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            bool signalled = false;
            for (std::uint64_t round = 0;; ++round) {
                const std::string& content = (round % 2 == 0) ? contentB : contentA;
                // Periods 2 and 3 combine so that six rounds cover both contents with both
                // writers: round 0 is B durable, 1 A plain, 2 B plain, 3 A durable.
                const bool durable = round % 3 == 0;
                const bool written =
                    durable ? static_cast<bool>(os::writePrivateTextFileDurably(destination, content))
                            : static_cast<bool>(os::writeTextFileAtomically(destination, content));
                // Leaves through _exit, which runs no destructors, so the child doesn't clean up
                // the scratch directory that the parent still uses.
                if (!written) {
                    ::_exit(3);
                }
                if (!signalled) {
                    (void)!::write(ready[1], "r", 1);
                    signalled = true;
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end, so a child that dies early yields end of file
        // here and fails the assertion; otherwise this read would block forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting first guarantees that the child no longer changes the destination when it is
        // read. Death by signal then proves that the loop was still running and had not left with
        // status 3.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

        const std::string content = readWholeFile(destination);
        const bool whole = content == contentA || content == contentB;
        ASSERT_TRUE(whole) << "size " << content.size();

        // Stray temporary files pile up over the passes, since a killed writer can't delete its
        // own. Their number is left open and just the name is checked.
        for (const auto& name : entryNames(scratch.path())) {
            if (name != "state.bin") {
                EXPECT_THAT(name, testing::StartsWith("state.bin.tmp-"));
            }
        }
    }
    // The next write succeeds even with leftovers around.
    ASSERT_TRUE(os::writePrivateTextFileDurablyStrict(destination, "after"));
    EXPECT_EQ(readWholeFile(destination), "after");
}

} // namespace
