/*
 * Filesystem operations on top of POSIX calls and std::filesystem that report failure as a value
 * holding the operation name, the path and the error code. Publishing and materializing refuse to
 * replace an existing destination, each with a fallback when its preferred system call is refused.
 * Tree removal walks down through open directory descriptors rather than full paths and counts the
 * entries it removed. The one piece of shared state is an atomic counter that goes into temporary
 * directory names.
 */
#include "os/NativeFile.h"
#include "os/Utf8.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {
namespace {

namespace fs = std::filesystem;

Unexpected<NativeFileError> fail(std::string_view operation, const fs::path& path, std::error_code error) {
    return Unexpected(NativeFileError{operation, path, error});
}

// Wraps errno in the generic category, which lets callers compare the stored error with std::errc
// values, as removeTree does.
Unexpected<NativeFileError> failErrno(std::string_view operation, const fs::path& path, int errorNumber) {
    return fail(operation, path, std::error_code(errorNumber, std::generic_category()));
}

// Kept apart from the atomic writer's counter so that the two name schemes
// never share a sequence.
std::atomic<std::uint64_t> g_temporaryDirectorySequence{0};

// Succeeds when the directories already exist, since create_directories sets no error for that.
Expected<void, NativeFileError> createParentChain(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) {
        return fail("create_directories", directory, error);
    }
    return {};
}

} // namespace

// Moves source to destination in one step, failing if the destination exists. The link fallback is
// used only when the kernel or file system doesn't support the flag; other errors, an existing
// destination among them, go straight to the caller.
Expected<void, NativeFileError> publishFileNoReplace(const fs::path& source, const fs::path& destination) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    const int errorNumber = errno;
    if (errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP) {
        return detail::publishFileByLink(source, destination);
    }
    return failErrno("publish_no_replace", destination, errorNumber);
}

namespace detail {

Expected<void, NativeFileError> publishFileByLink(const fs::path& source, const fs::path& destination) {
    // link() refuses an existing destination, so the no-replace rule holds.
    if (::link(source.c_str(), destination.c_str()) != 0) {
        return failErrno("publish_link", destination, errno);
    }
    // By now the destination exists. If this unlink fails, an error is returned although the file
    // is published, and both names refer to it.
    if (::unlink(source.c_str()) != 0) {
        return failErrno("publish_unlink", source, errno);
    }
    return {};
}

} // namespace detail

// Makes source available under destination, creating the parent directories first. After a hard
// link the two names share one file, so a later write or permission change through either shows in
// both; after a copy they are independent.
Expected<void, NativeFileError> materializeFile(const fs::path& source, const fs::path& destination) {
    if (auto created = createParentChain(destination.parent_path()); !created) {
        return created;
    }
    if (createHardLink(source, destination)) {
        return {};
    }
    // Any refusal of the link (another file system, links not allowed) falls
    // back to a copy, which still refuses an existing destination.
    std::error_code error;
    // With copy_options::none an existing destination is an error, so a link refused because the
    // name was taken fails here too instead of overwriting.
    fs::copy_file(source, destination, fs::copy_options::none, error);
    if (error) {
        return fail("copy_file", destination, error);
    }
    return {};
}

Expected<void, NativeFileError> createHardLink(const fs::path& existing, const fs::path& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) {
        return failErrno("create_hard_link", link, errno);
    }
    return {};
}

// True when no write bit is set for owner, group or others: 0444 gives true, 0644 gives false
// because 0200 remains. This looks at mode bits only, not at whether the caller could write, and
// stat follows a symbolic link to its target.
Expected<bool, NativeFileError> isFileReadOnly(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return failErrno("file_permissions", path, errno);
    }
    return (status.st_mode & 0222) == 0;
}

Expected<void, NativeFileError> makeFileReadOnly(const fs::path& path) {
    auto readOnly = isFileReadOnly(path);
    if (!readOnly) {
        return Unexpected(std::move(readOnly).error());
    }
    if (*readOnly) {
        return {};
    }
    std::error_code error;
    // perm_options::remove clears just these three bits and keeps the others, so 0755 becomes
    // 0555.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, error);
    if (error) {
        return fail("make_read_only", path, error);
    }
    return {};
}

// Device and inode number together identify a file, so two hard links to it compare equal. lstat
// doesn't follow links: a symbolic link yields its own identity, not its target's.
Expected<NativeFileIdentity, NativeFileError> nativeFileIdentity(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return failErrno("file_identity", path, errno);
    }
    return NativeFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                              static_cast<std::uint64_t>(status.st_ino)};
}

// Removes a file, a link itself or an empty directory. True means it was removed, false that
// nothing was there; a missing path is not an error.
Expected<bool, NativeFileError> removeFile(const fs::path& path) {
    if (::remove(path.c_str()) == 0) {
        return true;
    }
    const int errorNumber = errno;
    if (errorNumber == ENOENT) {
        return false;
    }
    return failErrno("remove_file", path, errorNumber);
}

namespace {

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Removes the entries of the open directory `directory` (named `path` in errors), each relative to
// that descriptor: a directory is opened with no-follow before it is listed, so an entry swapped
// for a symbolic link between the look and the listing is removed as a link, never followed.
Expected<std::uintmax_t, NativeFileError> removeDirectoryContents(int directory, const fs::path& path) {
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it. Working on a
        // duplicate keeps `directory` open for the openat and unlinkat calls below. All names are
        // collected before anything is removed, so the listing isn't changed while it is read.
        const int listing = ::dup(directory);
        if (listing < 0) return failErrno("iterate_directory", path, errno);
        DIR* stream = ::fdopendir(listing);
        if (!stream) {
            const int errorNumber = errno;
            ::close(listing);
            return failErrno("iterate_directory", path, errorNumber);
        }
        ::rewinddir(stream);
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            errno = 0;
        }
        const int errorNumber = errno;
        ::closedir(stream);
        if (errorNumber != 0) return failErrno("iterate_directory", path, errorNumber);
    }

    std::uintmax_t removed = 0;
    for (const std::string& name : names) {
        const fs::path child = path / name;
        Descriptor below{::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (below.fd >= 0) {
            auto inner = removeDirectoryContents(below.fd, child);
            if (!inner) return inner;
            removed += *inner;
            // The directory is empty after the recursive call. If it has vanished meanwhile, that
            // is accepted but not counted.
            if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0) {
                ++removed;
            } else if (errno != ENOENT) {
                return failErrno("remove_file", child, errno);
            }
            continue;
        }
        const int openError = errno;
        if (openError == ENOENT) continue; // gone meanwhile
        // ENOTDIR and ELOOP mean the entry is no real directory and can be unlinked. Other errors,
        // such as missing permission, stop the removal, with earlier entries already gone.
        if (openError != ENOTDIR && openError != ELOOP) return failErrno("iterate_directory", child, openError);
        // Not a directory, or a link: the entry itself goes.
        if (::unlinkat(directory, name.c_str(), 0) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            return failErrno("remove_file", child, errno);
        }
    }
    return removed;
}

} // namespace

// Returns the number of entries removed, the top included: a directory holding one file and a
// subdirectory with one file gives 4. A missing path gives 0, and a symbolic link is removed
// itself and counts as 1.
Expected<std::uintmax_t, NativeFileError> removeTree(const fs::path& path) {
    Descriptor top{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (top.fd < 0) {
        const int openError = errno;
        if (openError == ENOENT || openError == ENOTDIR) {
            // Nothing there, a file, or a path through a file.
            auto self = removeFile(path);
            if (!self) {
                // A path that runs through a file names nothing, so it counts as nothing removed
                // rather than as a failure.
                if (self.error().error == std::errc::not_a_directory) return std::uintmax_t{0};
                return Unexpected(std::move(self).error());
            }
            return std::uintmax_t{*self ? 1u : 0u};
        }
        if (openError != ELOOP) return failErrno("iterate_directory", path, openError);
        auto self = removeFile(path); // a link: never its target
        if (!self) return Unexpected(std::move(self).error());
        return std::uintmax_t{*self ? 1u : 0u};
    }
    auto contents = removeDirectoryContents(top.fd, path);
    if (!contents) return contents;
    std::uintmax_t removed = *contents;
    auto self = removeFile(path);
    if (!self) return Unexpected(std::move(self).error());
    if (*self) ++removed;
    return removed;
}

Expected<fs::path, NativeFileError> createTemporaryDirectory(const fs::path& parent) {
    if (auto created = createParentChain(parent); !created) {
        return Unexpected(std::move(created).error());
    }
    constexpr int kAttempts = 128;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        // Each call gets a different number, so threads reading the same tick still try different
        // names. Relaxed order is enough because no other data depends on the counter.
        const auto sequence = g_temporaryDirectorySequence.fetch_add(1, std::memory_order_relaxed);
        fs::path candidate = parent / ("tmp-" + std::to_string(ticks) + "-" + std::to_string(sequence));
        std::error_code error;
        // create_directory returns true only if this call made the directory, so a returned path
        // is never one that already existed.
        if (fs::create_directory(candidate, error)) {
            return candidate;
        }
        // Something already under this name (a directory reports no error,
        // another kind of entry EEXIST): take the next name.
        if (error && error != std::errc::file_exists) {
            return fail("create_directory", candidate, error);
        }
    }
    // All 128 names were taken, so the error names the parent rather than one candidate.
    return failErrno("create_directory", parent, EEXIST);
}

fs::path nativeFilePath(const fs::path& path) {
    return path;
}

// On POSIX the native form is already a byte string, returned unchanged and without a check that
// it is valid UTF-8; strictUtf8 does that check.
std::string filePathUtf8(const fs::path& path) {
    return path.native();
}

std::string genericFilePathUtf8(const fs::path& path) {
    return path.generic_string();
}

bool strictUtf8(std::string_view bytes) {
    return isWellFormedUtf8(bytes);
}

} // namespace os
