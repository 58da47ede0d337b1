#pragma once

// Shared by the code-cache tests: a scratch directory per test, whole-file access, the canonical
// file image written independently of the cache, and one process-wide V8 (the cache identity reads
// the engine's cached-data version tag, which depends on the initialised flags).

#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const Bytes& bytes);

// "QVXV8CC1", format 2, flags, digest, payload length, payload; little-endian.
Bytes cacheFileImage(const v8_engine::V8CodeCache::Identity& identity, const Bytes& payload, std::uint32_t flags = 0);

std::filesystem::path entryPath(const std::filesystem::path& directory,
                                const v8_engine::V8CodeCache::Identity& identity);

// Initialises ICU, a default platform and V8 on the first call; torn down at exit.
void ensureEngine();

} // namespace tovarin::js_runtime::test
