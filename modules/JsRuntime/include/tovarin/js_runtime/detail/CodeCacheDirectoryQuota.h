#pragma once

// Keeps a directory of cache files under a byte quota by deleting the files written longest ago.
// Only regular files (links followed) whose extension equals `extension` count and can go; `keep`
// is never deleted, so the entry just written survives its own write even when it alone exceeds
// the quota. Never throws and reports nothing: file-system failures skip entries or leave files in
// place. Runs on the calling thread and takes no lock; passes over one directory may overlap.

#include <cstdint>
#include <filesystem>

namespace tovarin::js_runtime::detail {

void enforceDirectoryQuota(const std::filesystem::path& directory, const std::filesystem::path& extension,
                           std::uint64_t maxBytes, const std::filesystem::path& keep) noexcept;

} // namespace tovarin::js_runtime::detail
