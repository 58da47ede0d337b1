#pragma once

// File services that are not whole-file rewrites: publication without
// replacing, hard links and copies, read-only seals, file identity, removal
// of files and trees without following symbolic links, scratch directories,
// and path text. Any thread may call these concurrently.

#include "os/Expected.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace os {

struct NativeFileError {
    // Fixed lower snake case step text with static storage ("remove_file", ...).
    std::string_view operation;
    std::filesystem::path path;
    std::error_code error;
};

// Identifies a file independently of its names; ordered by device, then inode.
struct NativeFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const NativeFileIdentity&, const NativeFileIdentity&) = default;
    friend auto operator<=>(const NativeFileIdentity&, const NativeFileIdentity&) = default;
};

// Moves `source` to `destination`, never replacing an existing destination.
[[nodiscard]] Expected<void, NativeFileError> publishFileNoReplace(const std::filesystem::path& source,
                                                                   const std::filesystem::path& destination);
// Places `source` at `destination` by hard link, else by copy; creates the
// destination's parent directories; never replaces an existing destination.
[[nodiscard]] Expected<void, NativeFileError> materializeFile(const std::filesystem::path& source,
                                                              const std::filesystem::path& destination);
[[nodiscard]] Expected<void, NativeFileError> createHardLink(const std::filesystem::path& existing,
                                                             const std::filesystem::path& link);
// Clears the three write bits (follows symbolic links).
[[nodiscard]] Expected<void, NativeFileError> makeFileReadOnly(const std::filesystem::path& path);
// True when none of the write bits 0222 is set (follows symbolic links).
[[nodiscard]] Expected<bool, NativeFileError> isFileReadOnly(const std::filesystem::path& path);
// The identity of the entry itself; a final symbolic link is not followed.
[[nodiscard]] Expected<NativeFileIdentity, NativeFileError>
nativeFileIdentity(const std::filesystem::path& path);
// Removes a file, a link (not its target) or an empty directory; false when
// nothing was there.
[[nodiscard]] Expected<bool, NativeFileError> removeFile(const std::filesystem::path& path);
// Removes a tree without following symbolic links; the number of entries removed.
[[nodiscard]] Expected<std::uintmax_t, NativeFileError> removeTree(const std::filesystem::path& path);
// Creates a new, empty, uniquely named "tmp-..." directory below `parent`.
[[nodiscard]] Expected<std::filesystem::path, NativeFileError>
createTemporaryDirectory(const std::filesystem::path& parent);

[[nodiscard]] std::filesystem::path nativeFilePath(const std::filesystem::path& path);
// The native bytes of the path, unvalidated.
[[nodiscard]] std::string filePathUtf8(const std::filesystem::path& path);
// The generic (forward-slash) form, as used in messages.
[[nodiscard]] std::string genericFilePathUtf8(const std::filesystem::path& path);
// True exactly for well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
[[nodiscard]] bool strictUtf8(std::string_view bytes);

namespace detail {

// The fallback of publishFileNoReplace for kernels and file systems without
// the no-replace rename: hard link, then unlink of the source.
[[nodiscard]] Expected<void, NativeFileError> publishFileByLink(const std::filesystem::path& source,
                                                                const std::filesystem::path& destination);

} // namespace detail
} // namespace os
