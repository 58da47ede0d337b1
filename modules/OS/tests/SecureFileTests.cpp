/*
 * Runs the handle-relative open, query and read functions against a small real directory tree that
 * is rebuilt for each fixture test. SetUp makes the tree, openRoot turns its root into a handle,
 * and walk resolves a list of names below such a handle. Tests then check either the opened file
 * or the code, path and message of the error. The last test builds its own scratch directory and
 * does its opening in a child process, because it has to give up privileges first.
 */
#include "OsFileTestSupport.h"
#include "os/SecureFile.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using os::SecureOpenErrorCode;
using os::test::ScratchDirectory;
using os::test::writePlainFile;

// Takes the system's half of the message from strerror, so expectations follow the C library's
// wording instead of fixing it here.
std::string withSystemText(const std::string& sentence, int errorNumber) {
    return sentence + ": " + std::strerror(errorNumber);
}

// root/
//   dir/file.txt        10 bytes
//   dir/inner/deep.txt
//   hard.txt            hard link of dir/file.txt
//   file-link    ->     dir/file.txt (inside the root)
//   dir-link     ->     dir
//   escape       ->     a file outside the root
//   fifo                named pipe
class SecureFileTest : public testing::Test {
protected:
    void SetUp() override {
        root = scratch / "root";
        fs::create_directories(root / "dir" / "inner");
        writePlainFile(root / "dir" / "file.txt", "0123456789");
        writePlainFile(root / "dir" / "inner" / "deep.txt", "deep");
        // A hard link needs an existing target, so this must come after the write of file.txt. It
        // also raises that file's link count to 2, which the query test relies on.
        fs::create_hard_link(root / "dir" / "file.txt", root / "hard.txt");
        // A relative link target is resolved from the directory holding the link, so this leads to
        // root/dir/file.txt.
        fs::create_symlink("dir/file.txt", root / "file-link");
        fs::create_directory_symlink("dir", root / "dir-link");
        writePlainFile(scratch / "secret", "outside");
        // The target lies beside root, not below it, so following this link would leave the tree.
        fs::create_symlink(scratch / "secret", root / "escape");
        // A fatal failure inside SetUp makes GoogleTest skip the test body, so no test runs
        // without the pipe.
        ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    }

    // Opens the root anew on each call and moves the handle out of the local result, so the caller
    // becomes its owner.
    os::SecureHandle openRoot() {
        auto handle = os::openSecureRoot(root);
        EXPECT_TRUE(handle) << handle.error().message;
        return std::move(*handle);
    }

    // The root handle is destroyed on return. Callers therefore use the file handle after the root
    // handle is gone, and the file handle must not depend on it.
    os::Expected<os::SecureHandle, os::SecureOpenError> walk(std::vector<std::string> components) {
        const os::SecureHandle rootHandle = openRoot();
        return os::openSecureFilePath(rootHandle, components);
    }

    ScratchDirectory scratch;
    // Empty until SetUp sets it to a path below scratch.
    fs::path root;
};

TEST_F(SecureFileTest, WalksToAFileAndReadsItByOffset) {
    auto file = walk({"dir", "file.txt"});
    ASSERT_TRUE(file) << file.error().message;

    std::array<std::byte, 100> buffer{};
    // The buffer has room for 100 bytes but the file ends after 10, so the count returned is what
    // was read and not what was asked for.
    EXPECT_EQ(*os::readSecureFileAt(*file, 0, buffer), 10u);
    EXPECT_EQ(std::memcmp(buffer.data(), "0123456789", 10), 0);

    // Here the buffer is the limit: from offset 3, four bytes are positions 3 to 6, the digits
    // 3456.
    std::array<std::byte, 4> small{};
    EXPECT_EQ(*os::readSecureFileAt(*file, 3, small), 4u);
    EXPECT_EQ(std::memcmp(small.data(), "3456", 4), 0);
    // Offset 10 equals the size, the first position past the last byte. That and an offset far
    // beyond it are both a successful read of 0 bytes, not an error.
    EXPECT_EQ(*os::readSecureFileAt(*file, 10, buffer), 0u);
    EXPECT_EQ(*os::readSecureFileAt(*file, 1'000'000, buffer), 0u);
    EXPECT_EQ(*os::readSecureFileAt(*file, 0, std::span<std::byte>()), 0u);

    // Two directories are crossed before the file; size 4 is the length of the text "deep", which
    // shows that the walk reached the last name.
    auto deep = walk({"dir", "inner", "deep.txt"});
    ASSERT_TRUE(deep);
    EXPECT_EQ(os::querySecureFile(*deep)->size, 4u);

    // One component: a file directly below the root.
    auto direct = walk({"hard.txt"});
    ASSERT_TRUE(direct);
}

TEST_F(SecureFileTest, QueryReportsSizeLinksAndIdentity) {
    auto file = walk({"dir", "file.txt"});
    auto hard = walk({"hard.txt"});
    ASSERT_TRUE(file);
    ASSERT_TRUE(hard);
    // The two handles were reached through different names of one file, so device and file id must
    // agree.
    const os::SecureFileInfo a = *os::querySecureFile(*file);
    const os::SecureFileInfo b = *os::querySecureFile(*hard);
    EXPECT_EQ(a.size, 10u);
    EXPECT_EQ(a.linkCount, 2u);
    EXPECT_TRUE(a.isRegular);
    EXPECT_FALSE(a.isDirectory);
    EXPECT_FALSE(a.isLinkEntry);
    // The first element is expected to be zero, which leaves the second to tell files apart in the
    // comparisons below.
    EXPECT_EQ(a.fileId[0], 0u);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.fileId[1], b.fileId[1]);

    const os::SecureHandle rootHandle = openRoot();
    const os::SecureFileInfo rootInfo = *os::querySecureFile(rootHandle);
    EXPECT_TRUE(rootInfo.isDirectory);
    // The root directory and the file exist side by side in one tree, so equal ids would mean that
    // the id does not identify anything.
    EXPECT_NE(rootInfo.fileId[1], a.fileId[1]);
}

TEST_F(SecureFileTest, SymbolicLinksAreNeverFollowedBelowTheRoot) {
    const struct {
        std::vector<std::string> components;
        // The component at which the walk must stop. For dir-link/file.txt it is dir-link: the
        // error names the single failing component, neither the last one nor the joined path.
        std::string failingName;
    } cases[] = {
        {{"file-link"}, "file-link"},           // link to a file inside the root
        {{"escape"}, "escape"},                 // link to a file outside
        {{"dir-link", "file.txt"}, "dir-link"}, // link as an intermediate directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failingName);
        auto result = walk(c.components);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().path, c.failingName);
        EXPECT_THAT(result.error().message, testing::StartsWith("Failed to open the path component: "));
        // These names are well formed, so the refusal must come from what is found on disk and not
        // from the check of the name itself.
        EXPECT_NE(result.error().code, SecureOpenErrorCode::InvalidArgument);
    }
    auto fileLink = walk({"file-link"});
    EXPECT_EQ(fileLink.error().code, SecureOpenErrorCode::LinkEntry);
    // ELOOP is the system error for a link met where links are not followed.
    EXPECT_EQ(fileLink.error().message, withSystemText("Failed to open the path component", ELOOP));
    // A link standing where a directory is needed is a link too, not "not a directory".
    auto directoryLink = walk({"dir-link", "file.txt"});
    EXPECT_EQ(directoryLink.error().code, SecureOpenErrorCode::LinkEntry);
    EXPECT_EQ(directoryLink.error().message, withSystemText("Failed to open the path component", ELOOP));
}

// The two kinds of failure differ in their text. A fifo or directory in the last place is refused
// for its type with a fixed sentence, while a component that cannot be opened carries the system's
// reason. For dir/missing/x the error names "missing", as the walk ends before x.
TEST_F(SecureFileTest, OnlyOrdinaryFilesAndDirectoriesAreAccepted) {
    const struct {
        std::vector<std::string> components;
        SecureOpenErrorCode code;
        std::string path;
        std::string message;
    } cases[] = {
        {{"fifo"},
         SecureOpenErrorCode::NotRegularFile,
         "fifo",
         "Path component is not an ordinary regular file"},
        {{"dir"},
         SecureOpenErrorCode::NotRegularFile,
         "dir",
         "Path component is not an ordinary regular file"},
        {{"hard.txt", "x"},
         SecureOpenErrorCode::NotDirectory,
         "hard.txt",
         withSystemText("Failed to open the path component", ENOTDIR)},
        {{"dir", "missing", "x"},
         SecureOpenErrorCode::NotFound,
         "missing",
         withSystemText("Failed to open the path component", ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Nothing ever opens the fifo for writing, so a plain blocking open for reading would hang
        // here instead of returning an error.
        auto result = walk(c.components);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().path, c.path);
        EXPECT_EQ(result.error().message, c.message);
    }

    const os::SecureHandle rootHandle = openRoot();
    // The code depends on what was asked for: the same fifo gives NotRegularFile when wanted as a
    // file and NotDirectory when wanted as a directory.
    auto fifoAsDirectory = os::openSecureDirectoryAt(rootHandle, "fifo");
    ASSERT_FALSE(fifoAsDirectory);
    EXPECT_EQ(fifoAsDirectory.error().code, SecureOpenErrorCode::NotDirectory);
}

TEST_F(SecureFileTest, OpenedFilesReadBlockingAgain) {
    const os::SecureHandle rootHandle = openRoot();
    auto file = os::openSecureFileAt(rootHandle, "hard.txt");
    ASSERT_TRUE(file);
    // O_NONBLOCK keeps the open of a fifo from waiting for a writer, but it would stay in the
    // status flags of the descriptor, so it must be clear on the handle that callers receive.
    const int flags = ::fcntl(static_cast<int>(file->nativeHandle()), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // Close-on-exec belongs to the descriptor flags, read with F_GETFD and not F_GETFL. With it
    // set, a program started through exec does not inherit the file.
    EXPECT_NE(::fcntl(static_cast<int>(file->nativeHandle()), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SecureFileTest, ComponentNamesMustBeOnePlainAsciiName) {
    using namespace std::string_literals;
    const os::SecureHandle rootHandle = openRoot();
    // The s suffix keeps the zero byte: "a\0b"s has three characters, while a plain literal would
    // be cut to "a", an acceptable name.
    for (const std::string& name :
         {""s, "."s, ".."s, "dir/file.txt"s, "a:b"s, "a\\b"s, "a\0b"s, "caf\xc3\xa9"s, "/etc"s}) {
        SCOPED_TRACE(testing::PrintToString(name));
        // Both openers must apply the same name rule with the same message.
        for (const bool directory : {false, true}) {
            auto result = directory ? os::openSecureDirectoryAt(rootHandle, name)
                                    : os::openSecureFileAt(rootHandle, name);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, SecureOpenErrorCode::InvalidArgument);
            // The rejected name comes back whole, even when it is empty or contains a zero byte.
            EXPECT_EQ(result.error().path, name);
            EXPECT_EQ(result.error().message, "Handle-relative open accepts exactly one path component");
        }
    }
}

TEST_F(SecureFileTest, RootMustBeARealDirectory) {
    auto empty = os::openSecureRoot("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, SecureOpenErrorCode::InvalidArgument);
    EXPECT_EQ(empty.error().message, "Secure root path is empty");

    // This link is used twice: as the last part of a root path it is refused, and with "dir" after
    // it the open succeeds.
    fs::create_directory_symlink(root, scratch / "root-link");
    auto link = os::openSecureRoot(scratch / "root-link");
    ASSERT_FALSE(link);
    // Root errors report the full path given, unlike errors below the root, which report one
    // component.
    EXPECT_EQ(link.error().path, (scratch / "root-link").string());
    EXPECT_EQ(link.error().message, "Failed to open the mount root: it is a symbolic link, which is not followed");
    EXPECT_EQ(link.error().code, SecureOpenErrorCode::LinkEntry);

    // Below the root this name opens as a file; as a root it fails with ENOTDIR.
    auto file = os::openSecureRoot(root / "hard.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, SecureOpenErrorCode::NotDirectory);
    EXPECT_EQ(file.error().message, withSystemText("Failed to open the mount root", ENOTDIR));

    auto missing = os::openSecureRoot(scratch / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, SecureOpenErrorCode::NotFound);

    // A link earlier in the root path is the caller's trusted choice.
    auto through = os::openSecureRoot(scratch / "root-link" / "dir");
    EXPECT_TRUE(through);
}

TEST_F(SecureFileTest, EmptyHandlesAndEmptyWalksAreRefused) {
    const os::SecureHandle none;
    // The component is a valid name, so only the missing root handle can cause the first refusal.
    const std::vector<std::string> one{"x"};

    auto walkEmpty = os::openSecureFilePath(none, one);
    EXPECT_EQ(walkEmpty.error().message, "Secure path walk requires an open root handle");
    // Now the handle is good and the list is empty. The temporary root handle lives until the end
    // of the full expression, so it is open during the call.
    auto noComponents = os::openSecureFilePath(openRoot(), std::span<const std::string>());
    EXPECT_EQ(noComponents.error().message, "Secure path walk requires at least one component");
    auto relative = os::openSecureFileAt(none, "x");
    EXPECT_EQ(relative.error().message, "Handle-relative open requires an open parent handle");
    EXPECT_EQ(relative.error().path, "x");
    auto query = os::querySecureFile(none);
    EXPECT_EQ(query.error().message, "Secure query requires an open handle");
    // An open handle accepts an empty span and reads 0 bytes. The same span is an error here, so
    // the handle is checked even when there is nothing to read.
    auto read = os::readSecureFileAt(none, 0, std::span<std::byte>());
    EXPECT_EQ(read.error().message, "Secure read requires an open handle");

    // The five refusals share one code and can be told apart by message alone.
    for (const SecureOpenErrorCode code : {walkEmpty.error().code, noComponents.error().code,
                                           relative.error().code, query.error().code, read.error().code}) {
        EXPECT_EQ(code, SecureOpenErrorCode::InvalidArgument);
    }
    // The walk fails before it tries any component, and a query has no name to report, so both
    // leave the path empty; the relative open above reports "x".
    EXPECT_TRUE(walkEmpty.error().path.empty());
    EXPECT_TRUE(query.error().path.empty());
}

TEST_F(SecureFileTest, HandlesOwnTheirDescriptor) {
    os::SecureHandle first = openRoot();
    // The raw number is kept so that the descriptor can still be probed after its owner has
    // changed or let go.
    const auto descriptor = first.nativeHandle();
    ASSERT_NE(descriptor, -1);

    os::SecureHandle second(std::move(first));
    // The source must give up the number; two owners would close it twice.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.nativeHandle(), descriptor);

    os::SecureHandle third;
    third = std::move(second);
    EXPECT_TRUE(second.empty());
    // F_GETFD succeeds on an open descriptor only, so neither move may have closed it.
    EXPECT_GE(::fcntl(static_cast<int>(descriptor), F_GETFD), 0);

    third.reset();
    EXPECT_TRUE(third.empty());
    // Asked right after the reset, before another open in this test could be given the same
    // number.
    EXPECT_EQ(::fcntl(static_cast<int>(descriptor), F_GETFD), -1);
    // A reset of an empty handle must do nothing, since closing the old number again could hit a
    // descriptor opened in the meantime.
    third.reset();
}

TEST(SecureFile, ErrorNamesAreStableWords) {
    const struct {
        // Plain numbers instead of enumerators, so reordering the enum fails the test. Values
        // outside the list, 99 and -1, fall back to "io-failure".
        int code;
        const char* name;
    } cases[] = {
        {0, "invalid-argument"}, {1, "not-found"},   {2, "access-denied"},   {3, "not-directory"},
        {4, "not-regular-file"}, {5, "link-entry"},  {6, "multiply-linked"}, {7, "io-failure"},
        {99, "io-failure"},      {-1, "io-failure"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::secureOpenErrorName(static_cast<SecureOpenErrorCode>(c.code)), c.name) << c.code;
    }
}

TEST(SecureFile, UnreadableComponentIsAccessDenied) {
    ScratchDirectory scratch;
    fs::create_directory(scratch / "root");
    writePlainFile(scratch / "root" / "private", "x");
    // Permission bits do not stop a privileged user, which is why the child drops its privileges
    // before opening.
    fs::permissions(scratch / "root" / "private", fs::perms::none);
    std::string output;
    const int status = os::test::runInChild(
        [&] {
            // Each exit status marks one step: 10 for the privilege drop, 11 for the root, 12 for
            // a file that opened although it should not.
            if (!os::test::dropPrivilegesInChild()) {
                return 10;
            }
            auto rootHandle = os::openSecureRoot(scratch / "root");
            if (!rootHandle) {
                return 11;
            }
            auto file = os::openSecureFileAt(*rootHandle, "private");
            if (file) {
                return 12;
            }
            // The child reports by exit status and printed text; the parent makes the assertions.
            std::printf("%s|%s", std::string(os::secureOpenErrorName(file.error().code)).c_str(),
                        file.error().message.c_str());
            return 0;
        },
        &output);
    // Checked first, because the output means something only if the child got as far as printing
    // it.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(output, "access-denied|" + withSystemText("Failed to open the path component", EACCES));
}

} // namespace
