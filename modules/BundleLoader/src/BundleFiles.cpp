// Installer failures, whole-file reads, the artifact snapshot and the bundle identity.

#include "InstallerInternal.h"
#include "os/NativeFile.h"
#include "os/SecureFile.h"
#include "os/Sha256.h"

#include <utility>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace tovarin::bundle_loader {

// Always throws and never returns. Callers depend on this: they use a handle or a read result
// right after the check that calls fail.
void fail(BundleInstallErrorCode code, const std::filesystem::path& path, std::string message) {
    throw InstallFailure(code, path, std::move(message));
}

std::string_view bundleInstallErrorCodeName(BundleInstallErrorCode code) noexcept {
    // Indexed by the enum's numeric value, so the names must stay in the order of the enumerators.
    // The table has 20 entries; a code of 20 or more gives "unknown".
    static constexpr std::string_view names[] = {
        "ioFailure",          "invalidJson",      "manifestSchema",     "provenanceSchema",
        "invalidPath",        "duplicatePath",    "pathCollision",      "missingFile",
        "unlistedFile",       "notRegularFile",   "builtinDependency",  "sizeMismatch",
        "digestMismatch",     "invalidManifest",  "invalidSourceMap",   "invalidWasm",
        "provenanceMismatch", "identityMismatch", "invalidDestination", "storeFailure"};
    const auto index = static_cast<std::size_t>(code);
    return index < std::size(names) ? names[index] : "unknown";
}

// Accepts exactly 64 lowercase hexadecimal digits, the text form of a 32-byte SHA-256. Uppercase
// is refused because digests are compared as text.
bool isLowerHexDigest(std::string_view text) noexcept {
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

namespace {

using Code = BundleInstallErrorCode;

std::string systemText(int error) {
    return std::generic_category().message(error);
}

// The outcome of one status call. st holds real data only when error is 0.
struct EntryStatus {
    int error = 0;
    struct stat st {};
};

// Describes the entry itself, so a symbolic link shows up as a link and not as its target. errno
// is stored at once, before another call can change it.
EntryStatus lstatPath(const std::filesystem::path& path) {
    EntryStatus status;
    if (::lstat(path.c_str(), &status.st) != 0)
        status.error = errno;
    return status;
}

// Reads exactly `size` bytes from an open, already checked descriptor, handing each
// piece to `watch` as it arrives so that a digest needs no second pass.
bool readWhole(const os::SecureHandle& handle, std::vector<std::byte>& bytes, FileReadWatch* watch = nullptr) {
    // Reads at most 4 MiB per call, so a 10 MiB file takes at least three reads. A short read is
    // fine, because offset moves on by what really arrived.
    constexpr std::uint64_t kPiece = 4u << 20;
    std::uint64_t offset = 0;
    while (offset < bytes.size()) {
        const std::uint64_t want = std::min<std::uint64_t>(kPiece, bytes.size() - offset);
        auto read = os::readSecureFileAt(handle, offset, std::span(bytes).subspan(offset, want));
        // Zero bytes before the expected size means that the file has become shorter, which counts
        // as a failure like a read error.
        if (!read || *read == 0)
            return false;
        if (watch != nullptr && watch->hashing)
            watch->hash.update(std::span<const std::byte>(bytes).subspan(offset, *read));
        offset += *read;
    }
    // A file that grew is not read whole either.
    std::byte extra[1];
    // At this point offset equals the expected size, so a read must find the end of the file; even
    // one more byte makes the result false.
    auto more = os::readSecureFileAt(handle, offset, extra);
    return more && *more == 0;
}

// A large buffer is backed by huge pages where the kernel offers them on request:
// a fresh 64 MiB buffer otherwise costs sixteen thousand page faults to fill.
void adviseLargeBuffer(std::byte* data, std::uint64_t size) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    // Below 4 MiB nothing is advised; from that size on, even a badly aligned buffer contains at
    // least one whole 2 MiB page.
    if (size < 2 * kHugePage)
        return;
    // The start is rounded up and the end down, so only whole huge pages inside the buffer are
    // named. A 5 MiB buffer at 0x300000 gives 0x400000 to 0x800000, which is 4 MiB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// What the kernel keeps of an open file that a change of its bytes always moves.
bool stampOf(const os::SecureHandle& handle, FileStamp& stamp) {
    // Taken from the open descriptor, so it describes the file being read even if the path has
    // come to name another. The change time is included because programs can set the modification
    // time back but cannot set the change time directly.
    struct stat st {};
    if (::fstat(static_cast<int>(handle.nativeHandle()), &st) != 0)
        return false;
    stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
             static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
             static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
             static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    return true;
}

// Opens `segments` below `root` one component at a time, without following links.
os::Expected<os::SecureHandle, os::SecureOpenError> openBelow(const std::filesystem::path& root,
                                                              const std::vector<std::string>& segments) {
    auto rootHandle = os::openSecureRoot(root);
    if (!rootHandle)
        return rootHandle;
    return os::openSecureFilePath(*rootHandle, segments);
}

// The identity checks every read makes against what a status read saw.
bool sameObject(const os::SecureFileInfo& info, std::uint64_t device, std::uint64_t inode,
                std::uint64_t size) {
    // Device and inode together identify a file on the host; the size also catches a file that was
    // cut or extended in place.
    return info.isRegular && info.device == device && info.fileId[1] == inode && info.size == size;
}

} // namespace

namespace {

// The common body of the whole-file reads: status without following links,
// the size cap, an open that cannot follow a link or block on a special file,
// kind and identity from the descriptor, the read, and the status again.
template <typename Open>
std::vector<std::byte> readCheckedFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                       BundleInstallErrorCode tooLargeCode, Open&& open,
                                       FileReadWatch* watch = nullptr) {
    const EntryStatus before = lstatPath(path);
    if (before.error != 0)
        fail(Code::ioFailure, path, "Failed to inspect bundle file: " + systemText(before.error));
    if (!S_ISREG(before.st.st_mode))
        fail(Code::notRegularFile, path, "Bundle files must be ordinary regular files");
    // Checked before the cast below, which would turn a negative size into a huge positive one.
    if (before.st.st_size < 0)
        fail(Code::ioFailure, path, "Bundle file is too large for this host");
    const auto size = static_cast<std::uint64_t>(before.st.st_size);
    // Checked before anything is allocated.
    if (size > maxBytes) {
        fail(tooLargeCode, path,
             "Bundle file is larger than the " + std::to_string(maxBytes) + " bytes allowed for it");
    }
    auto handle = open();
    if (!handle) {
        const auto code = handle.error().code;
        // A link, a special file or a non-directory on the way is reported as a wrong kind of
        // entry; other open errors count as I/O failures.
        if (code == os::SecureOpenErrorCode::LinkEntry || code == os::SecureOpenErrorCode::NotRegularFile ||
            code == os::SecureOpenErrorCode::NotDirectory) {
            fail(Code::notRegularFile, path, "Bundle files must be ordinary regular files");
        }
        fail(Code::ioFailure, path, "Failed to read the complete bundle file");
    }
    auto info = os::querySecureFile(*handle);
    // The path could have come to name another file between the status call and the open, so the
    // descriptor must show the same device, inode and size as before.
    if (!info || !sameObject(*info, static_cast<std::uint64_t>(before.st.st_dev),
                             static_cast<std::uint64_t>(before.st.st_ino), size)) {
        fail(Code::ioFailure, path, "Bundle file changed while it was being read");
    }
    if (watch != nullptr) {
        if (!stampOf(*handle, watch->before))
            fail(Code::ioFailure, path, "Bundle file changed while it was being read");
        // Hashing is skipped only when the caller supplied a stamp and the open file still has
        // exactly that stamp. With a null skipHashFor the content is hashed.
        watch->hashing = watch->skipHashFor == nullptr || !(watch->before == *watch->skipHashFor);
    }
    std::vector<std::byte> bytes;
    // The order matters: reserve gets the memory, the advice is given while its pages are
    // untouched, and resize then fills it with zeros without moving it. Advice after resize would
    // come when the pages already exist.
    bytes.reserve(size);
    adviseLargeBuffer(bytes.data(), size);
    bytes.resize(size);
    if (!readWhole(*handle, bytes, watch))
        fail(Code::ioFailure, path, "Failed to read the complete bundle file");
    // Taken from the same descriptor after the last byte. Both stamps are handed to the caller
    // through watch and are not compared here.
    if (watch != nullptr && !stampOf(*handle, watch->after))
        fail(Code::ioFailure, path, "Bundle file changed while it was being read");
    // Checks the path as well as the descriptor: a file replaced by renaming leaves the open one
    // unchanged, but the path then shows another inode.
    const EntryStatus after = lstatPath(path);
    if (after.error != 0 || !S_ISREG(after.st.st_mode) || after.st.st_size != before.st.st_size ||
        after.st.st_ino != before.st.st_ino || after.st.st_dev != before.st.st_dev) {
        fail(Code::ioFailure, path, "Bundle file changed while it was being read");
    }
    return bytes;
}

} // namespace

// Reads a file at a path given as a whole. The no-follow flag covers only the last component, so
// links in parent directories are followed; readRegularFileBelow is the variant that opens each
// component below a root without following links.
std::vector<std::byte> readRegularFile(const std::filesystem::path& pathArgument, std::uint64_t maxBytes,
                                       BundleInstallErrorCode tooLargeCode) {
    const std::filesystem::path path = os::nativeFilePath(pathArgument);
    return readCheckedFile(
        path, maxBytes, tooLargeCode, [&]() -> os::Expected<os::SecureHandle, os::SecureOpenError> {
            // No-follow and non-blocking: a link, pipe or device swapped in after
            // the status read is refused without ever blocking.
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (descriptor < 0) {
                // Saved before the error's strings are built, since that may change errno. ELOOP
                // is what a no-follow open reports for a link in the last component.
                const int error = errno;
                return os::Unexpected(os::SecureOpenError{error == ELOOP ? os::SecureOpenErrorCode::LinkEntry
                                                                         : os::SecureOpenErrorCode::IoFailure,
                                                          path.string(), systemText(error)});
            }
            return os::SecureHandle(descriptor);
        });
}

// Reads a file named by a slash-separated path below root, opening it component by component. The
// status checks use the joined path, so both routes must lead to the same file. The optional watch
// receives the stamps and the digest.
std::vector<std::byte> readRegularFileBelow(const std::filesystem::path& root, std::string_view logicalPath,
                                            std::uint64_t maxBytes, BundleInstallErrorCode tooLargeCode,
                                            FileReadWatch* watch) {
    const std::filesystem::path path = os::nativeFilePath(root / std::string(logicalPath));
    return readCheckedFile(
        path, maxBytes, tooLargeCode,
        [&] {
            std::vector<std::string> segments;
            // Splits at each slash: "a/b.js" becomes "a" and "b.js". Empty parts are kept, so
            // "a//b" yields an empty middle segment for the open call to deal with.
            for (std::size_t start = 0;;) {
                const std::size_t slash = logicalPath.find('/', start);
                segments.emplace_back(logicalPath.substr(
                    start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
                if (slash == std::string_view::npos)
                    break;
                start = slash + 1;
            }
            return openBelow(os::nativeFilePath(root), segments);
        },
        watch);
}

// A symbolic link to a directory is refused too, since the status describes the link itself.
void requirePlainDirectory(const std::filesystem::path& path) {
    const EntryStatus status = lstatPath(path);
    if (status.error != 0)
        fail(Code::ioFailure, path, "Failed to inspect bundle directory: " + systemText(status.error));
    if (!S_ISDIR(status.st.st_mode)) {
        fail(Code::notRegularFile, path,
             "Bundle root and container directories must be ordinary directories");
    }
}

// Accepts an existing plain directory or creates a missing one. Without recursive the parent must
// already exist. ENOENT is the one status error that leads on to creation.
void createOrRequirePlainDirectory(const std::filesystem::path& path, bool recursive) {
    const EntryStatus status = lstatPath(path);
    if (status.error != 0 && status.error != ENOENT) {
        fail(Code::storeFailure, path,
             "Failed to inspect bundle store directory: " + systemText(status.error));
    }
    if (status.error == 0) {
        requirePlainDirectory(path);
        return;
    }
    std::error_code error;
    if (recursive) {
        std::filesystem::create_directories(path, error);
    } else {
        std::filesystem::create_directory(path, error);
    }
    if (error)
        fail(Code::storeFailure, path, "Failed to create bundle store directory: " + error.message());
    // Creation reports no error if a directory has appeared in the meantime, so the entry is
    // checked again whoever made it.
    requirePlainDirectory(path);
}

// Looks at the entry without following it, so a dangling link counts as existing. Only ENOENT
// means absent; other errors throw, because an entry that cannot be inspected must not pass for a
// free name.
bool pathEntryExists(const std::filesystem::path& path) {
    const EntryStatus status = lstatPath(path);
    if (status.error == ENOENT)
        return false;
    if (status.error != 0)
        fail(Code::ioFailure, path, "Failed to inspect bundle-store entry: " + systemText(status.error));
    return true;
}

// Walks the whole tree and records each directory and regular file by its logical path, together
// with the size, device and inode that later reads are checked against. Links, special files and
// names that collide after folding end the walk with an error. No content is read.
ArtifactSnapshot snapshotArtifact(const std::filesystem::path& rootArgument) {
    const std::filesystem::path root = os::nativeFilePath(rootArgument);
    requirePlainDirectory(root);
    const auto walkFailure = [&](const std::string& text) {
        fail(Code::ioFailure, root, "Failed while walking bundle tree: " + text);
    };
    auto rootHandle = os::openSecureRoot(root);
    if (!rootHandle)
        walkFailure(rootHandle.error().message);

    ArtifactSnapshot snapshot;
    std::unordered_map<std::string, std::string> folded;
    // Directories still to list, by logical segments; each is reopened from
    // the root without following links, so at most one listing is open.
    std::vector<std::vector<std::string>> pending{{}};
    while (!pending.empty()) {
        // Takes the most recently added directory, so the walk is depth-first without recursion,
        // and deep nesting costs list entries instead of stack.
        const std::vector<std::string> directorySegments = std::move(pending.back());
        pending.pop_back();
        os::SecureHandle directory;
        // Starts at the root handle and moves down one segment at a time. The child is opened
        // before the assignment to directory closes its parent, so current is always open when it
        // is used. For the root itself the loop does not run.
        const os::SecureHandle* current = &*rootHandle;
        for (const auto& segment : directorySegments) {
            auto next = os::openSecureDirectoryAt(*current, segment);
            if (!next) {
                if (next.error().code == os::SecureOpenErrorCode::LinkEntry ||
                    next.error().code == os::SecureOpenErrorCode::NotDirectory) {
                    fail(Code::notRegularFile, root,
                         "Bundle root and container directories must be ordinary directories");
                }
                walkFailure(next.error().message);
            }
            directory = std::move(*next);
            current = &directory;
        }
        // fdopendir takes over the descriptor and closedir closes it, so it gets a duplicate while
        // the handle keeps its own.
        const int listing = ::dup(static_cast<int>(current->nativeHandle()));
        if (listing < 0)
            walkFailure(systemText(errno));
        DIR* stream = ::fdopendir(listing);
        if (stream == nullptr) {
            // Saved before close, which may overwrite errno. The duplicate must be closed by hand
            // here, because no stream has taken it over.
            const int error = errno;
            ::close(listing);
            walkFailure(systemText(error));
        }
        std::string prefix;
        for (const auto& segment : directorySegments)
            prefix += segment + "/";
        // Entries are collected first and judged after the stream is closed, so the checks below
        // can throw without leaving it open.
        std::vector<std::pair<std::string, struct stat>> entries;
        int walkError = 0;
        while (true) {
            // readdir returns null both at the end and on an error. Clearing errno before each
            // call is what tells them apart afterwards.
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (entry == nullptr) {
                walkError = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            // Asks relative to the open directory and without following links, so the answer
            // belongs to the directory being listed even if its path changes.
            if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // The stream is closed before fail throws, and the error is saved first because
                // closedir may change errno.
                const int error = errno;
                ::closedir(stream);
                fail(Code::ioFailure, root / (prefix + std::string(name)),
                     "Failed to inspect artifact entry: " + systemText(error));
            }
            entries.emplace_back(std::string(name), st);
        }
        ::closedir(stream);
        if (walkError != 0)
            walkFailure(systemText(walkError));

        for (auto& [name, st] : entries) {
            const std::string logical = prefix + name;
            const std::filesystem::path location = root / logical;
            const std::string foldedPath = asciiFoldedPath(logical, root);
            // Two different names with one folded form would be one file on a host that ignores
            // case, so they are refused as a collision. Meeting the very same logical path twice
            // is reported as a duplicate instead.
            if (const auto found = folded.find(foldedPath); found != folded.end()) {
                fail(found->second == logical ? Code::duplicatePath : Code::pathCollision, root,
                     "Artifact paths collide after normalization and ASCII case folding: " + found->second +
                         " and " + logical);
            }
            // Directories are entered as well as files, so a file cannot share a folded name with
            // a directory either.
            folded.emplace(foldedPath, logical);
            if (S_ISLNK(st.st_mode))
                fail(Code::notRegularFile, location,
                     "Symlinks, junctions, and reparse points are forbidden in bundles");
            if (S_ISDIR(st.st_mode)) {
                // The root is not in this set; its children appear without a leading slash, like
                // "a" and then "a/b".
                snapshot.directories.insert(logical);
                auto childSegments = directorySegments;
                childSegments.push_back(name);
                pending.push_back(std::move(childSegments));
            } else if (S_ISREG(st.st_mode)) {
                // The recorded size, device and inode let later steps prove they still have this
                // object, and root with segments lets them reopen it without following links.
                ArtifactFile file;
                file.path = location;
                file.size = static_cast<std::uint64_t>(st.st_size);
                file.device = static_cast<std::uint64_t>(st.st_dev);
                file.inode = static_cast<std::uint64_t>(st.st_ino);
                file.root = root;
                file.segments = directorySegments;
                file.segments.push_back(name);
                snapshot.files.emplace(logical, std::move(file));
            } else {
                fail(Code::notRegularFile, location, "Artifact tree contains a non-regular filesystem entry");
            }
        }
    }
    return snapshot;
}

// Compares what the path names now with the snapshot. Callers use it before and after reading,
// while openSnapshotFile makes the same comparison on the opened descriptor.
void requireUnchanged(const ArtifactFile& file) {
    const EntryStatus status = lstatPath(file.path);
    if (status.error != 0)
        fail(Code::ioFailure, file.path, "Failed to inspect bundle file: " + systemText(status.error));
    if (!S_ISREG(status.st.st_mode))
        fail(Code::notRegularFile, file.path, "Bundle files must remain ordinary regular files");
    if (static_cast<std::uint64_t>(status.st.st_size) != file.size ||
        static_cast<std::uint64_t>(status.st.st_ino) != file.inode ||
        static_cast<std::uint64_t>(status.st.st_dev) != file.device) {
        fail(Code::ioFailure, file.path, "Bundle file changed while it was being processed");
    }
}

// The result refers into the snapshot, so the snapshot must outlive it. The location is used only
// for the error.
const ArtifactFile& requiredFile(const ArtifactSnapshot& snapshot, std::string_view logicalPath,
                                 const std::filesystem::path& location) {
    const auto found = snapshot.files.find(logicalPath);
    if (found == snapshot.files.end()) {
        fail(Code::missingFile, location, "Artifact is missing required file " + std::string(logicalPath));
    }
    return found->second;
}

namespace {

// Opens a snapshot file from its walked root, never through a link, and
// proves from the descriptor that it is the object the snapshot recorded.
os::SecureHandle openSnapshotFile(const ArtifactFile& file) {
    auto handle = openBelow(file.root, file.segments);
    if (!handle) {
        const auto code = handle.error().code;
        if (code == os::SecureOpenErrorCode::LinkEntry || code == os::SecureOpenErrorCode::NotRegularFile ||
            code == os::SecureOpenErrorCode::NotDirectory) {
            fail(Code::notRegularFile, file.path, "Bundle files must remain ordinary regular files");
        }
        fail(Code::ioFailure, file.path, "Failed to open bundle file");
    }
    // The open went through the recorded segments, but a different ordinary file may now have that
    // name, so the descriptor itself is checked.
    auto info = os::querySecureFile(*handle);
    if (!info || !sameObject(*info, file.device, file.inode, file.size)) {
        fail(Code::ioFailure, file.path, "Bundle file changed while it was being processed");
    }
    return std::move(*handle);
}

} // namespace

// Reads a file from the snapshot into memory. The limit is applied to the recorded size before the
// buffer is allocated, and the path is checked again after the read to catch a replacement made
// meanwhile.
std::vector<std::byte> readSnapshotFile(const ArtifactFile& file, std::uint64_t maxBytes,
                                        BundleInstallErrorCode tooLargeCode) {
    requireUnchanged(file);
    if (file.size > maxBytes) {
        fail(tooLargeCode, file.path,
             "Bundle file is larger than the " + std::to_string(maxBytes) + " bytes allowed for it");
    }
    const os::SecureHandle handle = openSnapshotFile(file);
    std::vector<std::byte> bytes(file.size);
    if (!readWhole(handle, bytes))
        fail(Code::ioFailure, file.path, "Bundle file changed while it was being read");
    requireUnchanged(file);
    return bytes;
}

// Copies a snapshot file to a new target with its permission bits. A failure or cancellation after
// the target is created leaves that file behind; nothing here removes it.
void copySnapshotFile(const ArtifactFile& file, const std::filesystem::path& target) {
    const os::SecureHandle source = openSnapshotFile(file);
    const auto stageFailure = [&](int error) {
        fail(Code::storeFailure, target, "Failed to stage bundle file: " + systemText(error));
    };
    struct stat st {};
    // The status supplies the source's mode. The mask 0777 drops bits such as set-user-ID, and the
    // process umask may remove more.
    if (::fstat(static_cast<int>(source.nativeHandle()), &st) != 0)
        stageFailure(errno);
    // A new file only: an entry already at the target is never written through.
    const int descriptor =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (descriptor < 0)
        stageFailure(errno);
    // Owns the target descriptor from here on, so it is closed on a throw as well as on return.
    os::SecureHandle output(descriptor);
    failIfInstallStopped(file.path);
    std::uint64_t copied = 0;
    while (copied < file.size) {
        // The call may copy less than asked, hence the loop. Null offsets make it use and advance
        // the positions of both descriptors, so each round continues where the last one stopped.
        const ssize_t moved = ::copy_file_range(static_cast<int>(source.nativeHandle()), nullptr, descriptor,
                                                nullptr, static_cast<std::size_t>(file.size - copied), 0);
        // Falls back only if nothing has been copied yet. The same error after a partial copy is
        // treated as a real failure, not as missing support.
        if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
            copied == 0) {
            break; // no in-kernel copy between these file systems: copy through a buffer
        }
        if (moved < 0)
            stageFailure(errno);
        // No progress before the recorded size is reached means that the source has become
        // shorter; without this check the loop would not end.
        if (moved == 0)
            fail(Code::ioFailure, file.path, "Bundle file changed while it was being processed");
        copied += static_cast<std::uint64_t>(moved);
    }
    // Reached with work left only after the fallback, so copied is still 0 here.
    if (copied < file.size) {
        std::vector<std::byte> block(65536);
        while (copied < file.size) {
            auto read = os::readSecureFileAt(source, copied, block);
            if (!read || *read == 0)
                fail(Code::ioFailure, file.path, "Bundle file changed while it was being processed");
            for (std::size_t done = 0; done < *read;) {
                // A write may be partial, so the rest goes to its exact offset: with copied at
                // 65536 and 1000 bytes done, the next write starts at 66536.
                const ssize_t written = ::pwrite(descriptor, block.data() + done, *read - done,
                                                 static_cast<off_t>(copied + done));
                if (written < 0)
                    stageFailure(errno);
                done += static_cast<std::size_t>(written);
            }
            copied += *read;
        }
    }
    // Its data starts on its way to the disk now; the flush before
    // publication waits for it.
    (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// Feeds a length as 8 bytes, highest first. A length goes ahead of each variable part of the
// identity, so bytes cannot shift from one part to the next without changing the digest.
void feedLength(os::Sha256& digest, std::uint64_t value) {
    std::byte bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::byte>((value >> (56 - 8 * i)) & 0xFF);
    digest.update(bytes);
}

} // namespace

namespace {
// The stop token that applies to work on this thread. Until a scope sets one it is a default
// token, which never reports a stop.
thread_local std::stop_token t_installStop;
} // namespace

// Installs a token for the lifetime of the scope and keeps the previous one, so scopes can nest.
// The destructor must run on the same thread, because the token is stored per thread.
InstallStopScope::InstallStopScope(std::stop_token stop) : m_previous(std::exchange(t_installStop, std::move(stop))) {}

InstallStopScope::~InstallStopScope() { t_installStop = std::move(m_previous); }

// Does nothing without a stop request. Cancellation arrives as an ioFailure like a read error, so
// only the message tells them apart.
void failIfInstallStopped(const std::filesystem::path& path) {
    if (t_installStop.stop_requested())
        fail(Code::ioFailure, path, "Bundle installation was cancelled");
}

// Hashes the file once for two digests: its own SHA-256, which is returned, and the running
// identity, which receives the length and then the content. After a throw the identity has been
// partly fed and cannot be used further.
FramedFileDigest hashAndFrame(const ArtifactFile& file, os::Sha256& identity) {
    requireUnchanged(file);
    const os::SecureHandle handle = openSnapshotFile(file);
    // The length enters the identity before any content is read, so the bytes that follow must
    // match it exactly; the size checks below enforce this.
    feedLength(identity, file.size);
    os::Sha256 own;
    FramedFileDigest result;
    std::vector<std::byte> block(65536);
    std::uint64_t total = 0;
    while (true) {
        // Checked once per block of at most 64 KiB, so cancelling does not have to wait for the
        // end of a large file.
        failIfInstallStopped(file.path);
        auto read = os::readSecureFileAt(handle, total, block);
        if (!read)
            fail(Code::ioFailure, file.path, "Failed while hashing bundle file");
        if (*read == 0)
            break;
        // Catches a file that has grown before the surplus bytes reach either digest.
        if (total + *read > file.size)
            fail(Code::ioFailure, file.path, "Bundle file changed while it was being hashed");
        const std::span<const std::byte> chunk(block.data(), *read);
        // Collects the first four bytes across reads: if the first read returns 3 bytes, the
        // second supplies the last one. A shorter file leaves prefixSize below 4.
        for (std::size_t i = 0; result.prefixSize < 4 && i < chunk.size(); ++i)
            result.prefix[result.prefixSize++] = chunk[i];
        own.update(chunk);
        identity.update(chunk);
        total += *read;
    }
    // The other direction: the file ended before its recorded size.
    if (total != file.size)
        fail(Code::ioFailure, file.path, "Bundle file changed while it was being hashed");
    requireUnchanged(file);
    result.sha256 = own.finish();
    return result;
}

// Computes the bundle's identity from the manifest bytes and each listed file, and checks the
// files against the manifest on the way. It returns only if each one is present and has the stated
// size and digest, so an identity also means that the contents matched.
std::string artifactIdentity(const std::vector<std::byte>& manifestBytes,
                             const std::vector<BundleContentDescriptor>& contents,
                             const ArtifactSnapshot& snapshot, const std::filesystem::path& root) {
    // The explicit length of 39 covers 38 characters and the zero byte that ends them; without it
    // the view would stop before the zero.
    static constexpr std::string_view kDomain("tovarin.vor-uzaduzov-urezode.bundle.v1\0", 39);
    os::Sha256 digest;
    digest.update(std::as_bytes(std::span(kDomain.data(), kDomain.size())));
    feedLength(digest, manifestBytes.size());
    digest.update(manifestBytes);

    // Sorts pointers instead of copying the descriptors, so contents must stay unchanged during
    // the loop. The files are fed in path order, not in manifest order.
    std::vector<const BundleContentDescriptor*> ordered;
    ordered.reserve(contents.size());
    for (const auto& descriptor : contents)
        ordered.push_back(&descriptor);
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
    for (const auto* descriptor : ordered) {
        const auto found = snapshot.files.find(descriptor->path);
        if (found == snapshot.files.end())
            fail(Code::missingFile, root, "Manifest-listed content is absent: " + descriptor->path);
        // Compared before hashing, so a file of the wrong size is refused without being read.
        if (descriptor->bytes != found->second.size) {
            fail(Code::sizeMismatch, root / descriptor->path,
                 "Manifest byte count does not match content for " + descriptor->path);
        }
        feedLength(digest, descriptor->path.size());
        digest.update(std::as_bytes(std::span(descriptor->path.data(), descriptor->path.size())));
        // Adds the file to the identity digest and returns the file's own digest, so comparing it
        // with the manifest needs no second read.
        const FramedFileDigest framed = hashAndFrame(found->second, digest);
        if (framed.sha256 != descriptor->sha256) {
            fail(Code::digestMismatch, root / descriptor->path,
                 "Manifest SHA-256 does not match content for " + descriptor->path);
        }
        // Either the role or the media type is enough to require the check, so a Wasm file listed
        // under another role is still examined.
        if (descriptor->role == BundleContentRole::wasm || descriptor->mime == "application/wasm") {
            static constexpr std::byte kMagic[4] = {std::byte{0x00}, std::byte{0x61}, std::byte{0x73},
                                                    std::byte{0x6D}};
            // The count is tested first: a file shorter than four bytes has not filled the prefix
            // and fails without being compared.
            if (framed.prefixSize < 4 || std::memcmp(framed.prefix, kMagic, 4) != 0) {
                fail(Code::invalidWasm, root / descriptor->path,
                     "Manifest-listed Wasm asset has invalid magic bytes");
            }
        }
    }
    return digest.finish();
}

} // namespace tovarin::bundle_loader
