/*
 * Resolves relative paths against a process-wide root and then an optional fallback root kept per
 * thread, and turns full paths back into relative ones. Under each root the path is tried as given
 * and then, for packaged names, through its alias. The scoped class saves the thread's fallback
 * and puts it back on destruction, so nested scopes must end in reverse order on the same thread.
 * The main root has no lock, so it must be set while no other thread reads it.
 */
#include "os/FileSystemRoot.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace os {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> existingUnderRoot(const fs::path& base, const fs::path& relative) {
    fs::path candidate = (base / relative).lexically_normal();
    // With the error code overload a failed query does not throw; an unreadable location counts as
    // absent, just like a missing one.
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (error || !fs::exists(status)) {
        return std::nullopt;
    }
    return candidate;
}

// Packaged content names its built-in files "bre_vane/builtin/..." while the
// runtime root holds them as "builtin/...".
std::optional<fs::path> packagedBreVaneBuiltinAlias(const fs::path& path) {
    // Whole path elements are compared, so "bre_vane2/builtin/a" does not match, while
    // "bre_vane/builtin/a/b" becomes "builtin/a/b".
    auto element = path.begin();
    if (element == path.end() || *element != "bre_vane") {
        return std::nullopt;
    }
    ++element;
    if (element == path.end() || *element != "builtin") {
        return std::nullopt;
    }
    fs::path alias = "builtin";
    for (++element; element != path.end(); ++element) {
        alias /= *element;
    }
    return alias.lexically_normal();
}

} // namespace

fs::path FileSystem::m_rootPath;
thread_local std::optional<fs::path> FileSystem::m_fallbackRootPath;

void FileSystem::setRoot(fs::path root) {
    m_rootPath = std::move(root);
}

const fs::path& FileSystem::getRoot() {
    return m_rootPath;
}

void FileSystem::setFallbackRoot(std::optional<fs::path> root) {
    if (root) {
        m_fallbackRootPath = root->lexically_normal();
    } else {
        m_fallbackRootPath.reset();
    }
}

std::optional<fs::path> FileSystem::getFallbackRoot() {
    return m_fallbackRootPath;
}

fs::path FileSystem::resolveExternalPath(const fs::path& path) {
    // Paths with a root directory skip the search and are returned normalized, with no test that
    // they exist.
    if (path.empty() || path.has_root_directory()) {
        return path.lexically_normal();
    }
    const fs::path relative = path.lexically_normal();
    const fs::path primary = (m_rootPath / relative).lexically_normal();

    if (auto found = existingUnderRoot(m_rootPath, relative)) {
        return *found;
    }
    const std::optional<fs::path> alias = packagedBreVaneBuiltinAlias(relative);
    if (alias) {
        if (auto found = existingUnderRoot(m_rootPath, *alias)) {
            return *found;
        }
    }
    if (m_fallbackRootPath) {
        const fs::path& fallback = *m_fallbackRootPath;
        // A hit equal to the primary path is passed over, since the final return gives that same
        // path.
        if (auto found = existingUnderRoot(fallback, relative); found && found->compare(primary) != 0) {
            return *found;
        }
        if (alias) {
            if (auto found = existingUnderRoot(fallback, *alias); found && found->compare(primary) != 0) {
                return *found;
            }
        }
    }
    // Nothing was found, yet a path is still returned, so a result is no proof that the file
    // exists.
    return primary;
}

std::optional<fs::path> FileSystem::relativeToRoot(const fs::path& path) {
    if (m_fallbackRootPath && !m_fallbackRootPath->empty()) {
        const fs::path relative =
            path.lexically_normal().lexically_relative(m_fallbackRootPath->lexically_normal());
        // A ".." element means the path lies outside the fallback: with fallback "/a/b", "/a/c/x"
        // gives "../c/x" and is left to the main root.
        const bool escapes = std::any_of(relative.begin(), relative.end(),
                                         [](const fs::path& element) { return element == ".."; });
        if (!relative.empty() && !relative.has_root_name() && !relative.has_root_directory() && !escapes) {
            return relative;
        }
    }
    fs::path relative = path.lexically_relative(m_rootPath);
    if (relative.empty()) {
        return std::nullopt;
    }
    return relative;
}

std::optional<std::string> FileSystem::getExtension(const fs::path& path) {
    std::string extension = path.extension().native();
    if (extension.empty()) {
        return std::nullopt;
    }
    // The dot is kept, so "A.PNG" gives ".png". The cast to unsigned char is needed because
    // tolower is undefined for negative values other than EOF.
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

std::string_view FileSystem::getForbiddenCharacters() {
    return "\\/:*?\"<>|";
}

std::vector<fs::path> FileSystem::getVolumes() {
    return {};
}

ScopedFileSystemFallbackRoot::ScopedFileSystemFallbackRoot(std::optional<fs::path> root)
    : m_previous(FileSystem::getFallbackRoot()) {
    FileSystem::setFallbackRoot(std::move(root));
}

ScopedFileSystemFallbackRoot::~ScopedFileSystemFallbackRoot() {
    FileSystem::setFallbackRoot(std::move(m_previous));
}

} // namespace os
