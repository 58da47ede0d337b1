#pragma once

// The process-wide file-system root that relative resource paths resolve
// against, and a per-thread fallback root searched after it.
//
// The root is set once at start-up, before other threads start, and only read
// afterwards (no lock). The fallback root is thread-local: each thread sees
// and changes only its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

class FileSystem {
public:
    FileSystem() = delete;

    static void setRoot(std::filesystem::path root);
    [[nodiscard]] static const std::filesystem::path& getRoot();

    static void setFallbackRoot(std::optional<std::filesystem::path> root);
    [[nodiscard]] static std::optional<std::filesystem::path> getFallbackRoot();

    // Where a resource named by `path` is found: the root, the packaged
    // built-in alias, then the fallback root; the path under the root when
    // nothing exists. Absolute paths are only normalised.
    [[nodiscard]] static std::filesystem::path resolveExternalPath(const std::filesystem::path& path);
    [[nodiscard]] static std::optional<std::filesystem::path>
    relativeToRoot(const std::filesystem::path& path);

    // The last component's extension with its dot, lowered; empty when none.
    [[nodiscard]] static std::optional<std::string> getExtension(const std::filesystem::path& path);
    // Characters a portable file name must not contain: \/:*?"<>|
    [[nodiscard]] static std::string_view getForbiddenCharacters();
    // Always empty on this platform.
    [[nodiscard]] static std::vector<std::filesystem::path> getVolumes();

private:
    static std::filesystem::path m_rootPath;
    static thread_local std::optional<std::filesystem::path> m_fallbackRootPath;
};

// Sets the calling thread's fallback root for a scope and restores the
// previous one when it ends; guards nest. Destroy on the creating thread.
class ScopedFileSystemFallbackRoot {
public:
    explicit ScopedFileSystemFallbackRoot(std::optional<std::filesystem::path> root);
    ~ScopedFileSystemFallbackRoot();
    ScopedFileSystemFallbackRoot(const ScopedFileSystemFallbackRoot&) = delete;
    ScopedFileSystemFallbackRoot& operator=(const ScopedFileSystemFallbackRoot&) = delete;

private:
    std::optional<std::filesystem::path> m_previous;
};

} // namespace os
