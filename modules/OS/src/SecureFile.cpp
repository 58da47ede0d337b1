/*
 * Opens directories and files one path component at a time relative to a directory descriptor, so
 * that no symbolic link below the root is followed. A walk starts at the handle from
 * openSecureRoot; openRelative then vets each name, opens it with O_NOFOLLOW and checks its type
 * with fstat on the new descriptor, not on the path. A SecureHandle owns the descriptor from the
 * moment it exists, so a check that fails afterwards still closes it. Queries and reads go through
 * that descriptor, so renaming the path later does not redirect them. Failures come back as
 * SecureOpenError values, not exceptions.
 */
#include "os/SecureFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace os {
namespace {

Unexpected<SecureOpenError> fail(SecureOpenErrorCode code, std::string_view path, std::string_view message) {
    return Unexpected(SecureOpenError{code, std::string(path), std::string(message)});
}

// Codes are what callers branch on, so related errno values share one. ELOOP becomes LinkEntry
// because an O_NOFOLLOW open reports it when the last component is a symbolic link. Unlisted
// values, such as EMFILE or EIO, end as IoFailure.
SecureOpenErrorCode codeForErrno(int errorNumber) {
    switch (errorNumber) {
    case EPERM:
    case EACCES:
        return SecureOpenErrorCode::AccessDenied;
    case ENOENT:
        return SecureOpenErrorCode::NotFound;
    case ENOTDIR:
        return SecureOpenErrorCode::NotDirectory;
    case EISDIR:
        return SecureOpenErrorCode::NotRegularFile;
    case ELOOP:
        return SecureOpenErrorCode::LinkEntry;
    default:
        return SecureOpenErrorCode::IoFailure;
    }
}

// The errno value arrives as a parameter, so it is fixed before the string work here, which may
// itself change errno.
Unexpected<SecureOpenError> failErrno(int errorNumber, std::string_view path, std::string_view message) {
    std::string text(message);
    text += ": ";
    text += std::strerror(errorNumber);
    return Unexpected(SecureOpenError{codeForErrno(errorNumber), std::string(path), std::move(text)});
}

// The path serves the error text only; the answer describes the object that is really open, even
// if the name now leads elsewhere.
Expected<SecureFileInfo, SecureOpenError> queryDescriptor(int descriptor, std::string_view path) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return failErrno(errno, path, "Failed to query the open descriptor");
    }
    SecureFileInfo info;
    // st_size is signed; without the clamp a negative value would turn into a huge unsigned size.
    info.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    info.linkCount = static_cast<std::uint64_t>(status.st_nlink);
    info.device = static_cast<std::uint64_t>(status.st_dev);
    // The inode number fits in the second half of the two-part id. It is unique only within one
    // file system, so comparing two files needs the device as well.
    info.fileId[0] = 0;
    info.fileId[1] = static_cast<std::uint64_t>(status.st_ino);
    info.isRegular = S_ISREG(status.st_mode);
    info.isDirectory = S_ISDIR(status.st_mode);
    info.isLinkEntry = false;
    return info;
}

// One plain 7-bit component: nothing that could step elsewhere or be read
// differently by another layer.
bool isPlainComponent(std::string_view name) {
    // O_NOFOLLOW does not stop "..", which is no link: openat would climb out of the parent
    // directory.
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A NUL would cut the name short at c_str(), so "a\0b" would be checked as one name and
        // opened as "a". The cast to unsigned matters where char is signed: such a char is never
        // >= 0x80.
        if (byte >= 0x80 || c == '/' || c == ':' || c == '\\' || c == '\0') {
            return false;
        }
    }
    return true;
}

// Does the work of each open below the root, for both directories and files. The result is a
// blocking, close-on-exec handle of the requested type, or an error with nothing left open.
Expected<SecureHandle, SecureOpenError> openRelative(const SecureHandle& parent, std::string_view name,
                                                     bool wantDirectory) {
    if (parent.empty()) {
        return fail(SecureOpenErrorCode::InvalidArgument, name,
                    "Handle-relative open requires an open parent handle");
    }
    if (!isPlainComponent(name)) {
        return fail(SecureOpenErrorCode::InvalidArgument, name,
                    "Handle-relative open accepts exactly one path component");
    }

    // Non-blocking so that a named pipe or a device cannot hold the open.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (wantDirectory) {
        flags |= O_DIRECTORY;
    }
    // A string_view need not end in a NUL, which openat requires.
    const std::string nameText(name);
    const int descriptor = ::openat(static_cast<int>(parent.nativeHandle()), nameText.c_str(), flags);
    if (descriptor < 0) {
        // Saved first, because the fstatat call below can overwrite errno.
        const int openError = errno;
        // O_DIRECTORY reports a link to a directory as ENOTDIR; it is a link.
        struct stat entry {};
        // If "data" links to a directory, the open gives ENOTDIR, this look at the entry finds the
        // link, and the caller gets LinkEntry; for an ordinary file called "data" it stays
        // NotDirectory. The open has already failed, so the look only selects the error code and
        // cannot grant access.
        if (openError == ENOTDIR && wantDirectory &&
            ::fstatat(static_cast<int>(parent.nativeHandle()), nameText.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode)) {
            return failErrno(ELOOP, name, "Failed to open the path component");
        }
        return failErrno(openError, name, "Failed to open the path component");
    }
    // Takes ownership before the checks below, so that each early return closes the descriptor.
    SecureHandle handle(descriptor);

    auto info = queryDescriptor(descriptor, name);
    if (!info) {
        return Unexpected(std::move(info).error());
    }
    if (wantDirectory && !info->isDirectory) {
        return fail(SecureOpenErrorCode::NotDirectory, name, "Path component is not a directory");
    }
    // A read-only open without O_DIRECTORY also succeeds on directories, pipes and many devices,
    // so this check is what turns them away.
    if (!wantDirectory && !info->isRegular) {
        return fail(SecureOpenErrorCode::NotRegularFile, name,
                    "Path component is not an ordinary regular file");
    }

    // O_NONBLOCK was wanted for the open alone. The current flags are read first so that clearing
    // this one keeps the others.
    const int statusFlags = ::fcntl(descriptor, F_GETFL);
    if (statusFlags < 0 || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        return failErrno(errno, name, "Failed to restore blocking mode on the opened component");
    }
    return handle;
}

} // namespace

// Leaving -1 in the source ensures that only one of the two handles closes the descriptor.
SecureHandle::SecureHandle(SecureHandle&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

SecureHandle& SecureHandle::operator=(SecureHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        reset();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

SecureHandle::~SecureHandle() {
    reset();
}

// The -1 marker makes a repeated call harmless, which matters because a descriptor number may be
// reused by another open once it is closed.
void SecureHandle::reset() noexcept {
    if (m_descriptor != -1) {
        ::close(static_cast<int>(m_descriptor));
        m_descriptor = -1;
    }
}

Expected<SecureHandle, SecureOpenError> openSecureRoot(const std::filesystem::path& root) {
    const std::string& rootText = root.native();
    if (root.empty()) {
        return fail(SecureOpenErrorCode::InvalidArgument, "", "Secure root path is empty");
    }
    // No-follow covers the last component only; links earlier in the root
    // path are the caller's trusted choice.
    const int descriptor = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int openError = errno;
        // O_DIRECTORY reports a link to a directory as ENOTDIR; say that the link was refused.
        struct stat entry {};
        if (openError == ENOTDIR && ::lstat(root.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            return Unexpected(SecureOpenError{SecureOpenErrorCode::LinkEntry, rootText,
                                              "Failed to open the mount root: it is a symbolic link, which is "
                                              "not followed"});
        }
        return failErrno(openError, rootText, "Failed to open the mount root");
    }
    SecureHandle handle(descriptor);
    auto info = queryDescriptor(descriptor, rootText);
    if (!info) {
        return Unexpected(std::move(info).error());
    }
    if (!info->isDirectory) {
        return fail(SecureOpenErrorCode::NotDirectory, rootText, "Mount root is not a directory");
    }
    return handle;
}

Expected<SecureHandle, SecureOpenError> openSecureDirectoryAt(const SecureHandle& parent,
                                                              std::string_view name) {
    return openRelative(parent, name, true);
}

Expected<SecureHandle, SecureOpenError> openSecureFileAt(const SecureHandle& parent, std::string_view name) {
    return openRelative(parent, name, false);
}

// Opens every component but the last as a directory and the last as a regular file. For {"a", "b",
// "c.txt"} the loop opens "a" and "b", and the final call opens "c.txt" inside "b"; with a single
// component the loop does not run and the file is opened straight from the root.
Expected<SecureHandle, SecureOpenError> openSecureFilePath(const SecureHandle& root,
                                                           std::span<const std::string> components) {
    if (root.empty()) {
        return fail(SecureOpenErrorCode::InvalidArgument, "",
                    "Secure path walk requires an open root handle");
    }
    if (components.empty()) {
        return fail(SecureOpenErrorCode::InvalidArgument, "",
                    "Secure path walk requires at least one component");
    }
    // At most one intermediate directory is open at a time; the caller's root
    // is only borrowed.
    SecureHandle intermediate;
    const SecureHandle* current = &root;
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        auto next = openRelative(*current, components[index], true);
        if (!next) {
            return next;
        }
        // The assignment closes the previous directory, so it must come after the open that used
        // it through current.
        intermediate = std::move(*next);
        current = &intermediate;
    }
    return openRelative(*current, components.back(), false);
}

Expected<SecureFileInfo, SecureOpenError> querySecureFile(const SecureHandle& handle) {
    if (handle.empty()) {
        return fail(SecureOpenErrorCode::InvalidArgument, "", "Secure query requires an open handle");
    }
    return queryDescriptor(static_cast<int>(handle.nativeHandle()), "");
}

// Fills the buffer as far as the file reaches, so a result shorter than the buffer means the end
// of the file was met. An error discards the count of bytes already read. pread leaves the
// descriptor's own file position alone, so reads do not depend on earlier ones.
Expected<std::size_t, SecureOpenError> readSecureFileAt(const SecureHandle& handle, std::uint64_t offset,
                                                        std::span<std::byte> buffer) {
    if (handle.empty()) {
        return fail(SecureOpenErrorCode::InvalidArgument, "", "Secure read requires an open handle");
    }
    if (buffer.empty()) {
        return std::size_t{0};
    }
    std::size_t total = 0;
    while (total < buffer.size()) {
        // One call may deliver less than asked: with 100 bytes wanted at offset 1000 and 60
        // delivered, the next call asks for 40 at 1060.
        const ssize_t count = ::pread(static_cast<int>(handle.nativeHandle()), buffer.data() + total,
                                      buffer.size() - total, static_cast<off_t>(offset + total));
        if (count < 0) {
            const int errorNumber = errno;
            // A signal arrived before any data was transferred, so the same range is requested
            // again.
            if (errorNumber == EINTR) {
                continue;
            }
            return failErrno(errorNumber, "", "Failed to read from the retained handle");
        }
        if (count == 0) {
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    return total;
}

std::string_view secureOpenErrorName(SecureOpenErrorCode code) noexcept {
    // There is no default label, so a compiler can warn when a new enumerator lacks a name;
    // IoFailure and values outside the enumeration share the last return.
    switch (code) {
    case SecureOpenErrorCode::InvalidArgument:
        return "invalid-argument";
    case SecureOpenErrorCode::NotFound:
        return "not-found";
    case SecureOpenErrorCode::AccessDenied:
        return "access-denied";
    case SecureOpenErrorCode::NotDirectory:
        return "not-directory";
    case SecureOpenErrorCode::NotRegularFile:
        return "not-regular-file";
    case SecureOpenErrorCode::LinkEntry:
        return "link-entry";
    case SecureOpenErrorCode::MultiplyLinked:
        return "multiply-linked";
    case SecureOpenErrorCode::IoFailure:
        break;
    }
    return "io-failure";
}

} // namespace os
