#pragma once

// The process-wide store behind EGL's blob-cache hook (EGL_ANDROID_blob_cache): the GL library hands
// compiled shader and program binaries to it and asks for them again, across contexts and runs. One
// directory per process, capped at 512 MiB, kept by the render layer's disk blob cache.

#include <cstdint>
#include <filesystem>

namespace tovarin::webgl {

using BlobSetCallback = void (*)(const void* key, long keySize, const void* value, long valueSize);
using BlobGetCallback = long (*)(const void* key, long keySize, void* value, long valueSize);
using SetBlobCacheFuncs = void (*)(void* display, BlobSetCallback set, BlobGetCallback get);

inline constexpr std::uint64_t kBlobCacheCapBytes = 536'870'912;

// Registers the callbacks on `display` when the directory is set and `extensions` lists the hook;
// false when nothing was registered (missing hook, a second directory, a store that cannot be made).
bool installAngleBlobCache(void* display, const std::filesystem::path& directory, const char* extensions,
                           SetBlobCacheFuncs registerFuncs);

// Logs the process totals of loads, misses and stores; nothing before the first install.
void logAngleBlobCacheCounters() noexcept;

// The two callbacks as registered, for callers that drive the protocol themselves.
void angleBlobCacheSet(const void* key, long keySize, const void* value, long valueSize);
long angleBlobCacheGet(const void* key, long keySize, void* value, long valueSize);

} // namespace tovarin::webgl
