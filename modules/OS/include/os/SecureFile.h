#pragma once

// Reading files below a trusted directory so that no symbolic link, special
// file or path trick can redirect the read: every name is opened relative to
// its parent's descriptor, one component at a time, without following links;
// kinds are tested on the open descriptor; contents are read by offset from
// the descriptor that was tested. Nothing here keeps state; callers own the
// handles. A handle is used by one thread at a time.

#include "os/Expected.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace os {

// Owns one open descriptor; -1 means empty. Move-only.
class SecureHandle {
public:
    SecureHandle() noexcept = default;
    explicit SecureHandle(std::int64_t descriptor) noexcept : m_descriptor(descriptor) {}
    SecureHandle(SecureHandle&& other) noexcept;
    SecureHandle& operator=(SecureHandle&& other) noexcept;
    SecureHandle(const SecureHandle&) = delete;
    SecureHandle& operator=(const SecureHandle&) = delete;
    ~SecureHandle();

    // Closes the descriptor; does nothing on an empty handle.
    void reset() noexcept;

    [[nodiscard]] std::int64_t nativeHandle() const noexcept { return m_descriptor; }
    [[nodiscard]] bool empty() const noexcept { return m_descriptor == -1; }

private:
    std::int64_t m_descriptor = -1;
};

enum class SecureOpenErrorCode : std::int32_t {
    InvalidArgument = 0,
    NotFound = 1,
    AccessDenied = 2,
    NotDirectory = 3,
    NotRegularFile = 4,
    LinkEntry = 5,
    // Never produced here: callers decide on the link count themselves.
    MultiplyLinked = 6,
    IoFailure = 7,
};

struct SecureOpenError {
    SecureOpenErrorCode code = SecureOpenErrorCode::IoFailure;
    // The root path or the single component the failing step worked on;
    // empty for failures on an already open handle.
    std::string path;
    // A fixed English sentence, followed by ": " and strerror for a failed
    // system call.
    std::string message;
};

struct SecureFileInfo {
    std::uint64_t size = 0; // bytes
    std::uint64_t linkCount = 0;
    std::uint64_t device = 0;
    // On Linux: { 0, inode }. Device and both words identify the object.
    std::uint64_t fileId[2] = {0, 0};
    bool isRegular = false;
    bool isDirectory = false;
    // Always false on Linux: a no-follow open never yields a link.
    bool isLinkEntry = false;
};

[[nodiscard]] Expected<SecureHandle, SecureOpenError> openSecureRoot(const std::filesystem::path& root);
[[nodiscard]] Expected<SecureHandle, SecureOpenError> openSecureDirectoryAt(const SecureHandle& parent,
                                                                            std::string_view name);
[[nodiscard]] Expected<SecureHandle, SecureOpenError> openSecureFileAt(const SecureHandle& parent,
                                                                       std::string_view name);
// Every component but the last names a directory; the last a regular file.
[[nodiscard]] Expected<SecureHandle, SecureOpenError>
openSecureFilePath(const SecureHandle& root, std::span<const std::string> components);
[[nodiscard]] Expected<SecureFileInfo, SecureOpenError> querySecureFile(const SecureHandle& handle);
// Positional read into `buffer` from byte `offset`; fewer bytes at end of file.
[[nodiscard]] Expected<std::size_t, SecureOpenError>
readSecureFileAt(const SecureHandle& handle, std::uint64_t offset, std::span<std::byte> buffer);

// Stable machine-readable word ("not-found", ...); "io-failure" for unknown values.
[[nodiscard]] std::string_view secureOpenErrorName(SecureOpenErrorCode code) noexcept;

} // namespace os
