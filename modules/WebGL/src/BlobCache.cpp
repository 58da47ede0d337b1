/*
 * Connects the GL library's blob callbacks to one on-disk cache shared by the whole process.
 * Installing creates the cache on first use and registers the set and get callbacks with a
 * display. The callbacks carry no user pointer, so they find the cache through a process-wide
 * state and take its mutex around each access. They swallow exceptions, since their caller is a C
 * interface: a failed store is dropped and a failed load reads as not found.
 */
#include "tovarin/webgl/BlobCache.h"

#include "rhi/DiskBlobCache.h"

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>
#include <string_view>
#include <system_error>

namespace tovarin::webgl {

namespace {

struct BlobCacheState {
    std::mutex mutex;
    std::unique_ptr<rhi::detail::DiskBlobCache> disk;
    // Raised under the mutex when a load returns 0. The log line pairs it with the hit and store
    // counts that the cache keeps itself.
    std::uint64_t misses = 0;
};

BlobCacheState& state() {
    // Lives to process exit: the GL library may call back from its own threads until then.
    static BlobCacheState* instance = new BlobCacheState();
    return *instance;
}

// Compares whole names between spaces, so "EGL_a" is not found in "EGL_ab EGL_c". The list must
// not be null; both callers check that first.
bool listsToken(const char* list, std::string_view name) {
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (rest.substr(0, space) == name) {
            return true;
        }
        // The last name has no space after it. Without this exit, npos + 1 would wrap to 0 and the
        // loop would never advance.
        if (space == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(space + 1);
    }
    return false;
}

} // namespace

void angleBlobCacheSet(const void* key, long keySize, const void* value, long valueSize) {
    // Checked while still signed: a negative size cast to size_t would become a huge length.
    if (keySize < 1 || valueSize < 1) {
        return;
    }
    try {
        BlobCacheState& s = state();
        std::lock_guard lock(s.mutex);
        if (s.disk) {
            s.disk->store(key, static_cast<std::size_t>(keySize), value, static_cast<std::size_t>(valueSize));
        }
    } catch (...) {
    }
}

long angleBlobCacheGet(const void* key, long keySize, void* value, long valueSize) {
    // A value size of 0 is let through, unlike in the set callback, because a caller may ask for
    // the size before it has a buffer.
    if (keySize < 1 || valueSize < 0) {
        return 0;
    }
    try {
        BlobCacheState& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.disk) {
            return 0;
        }
        const std::size_t size =
            s.disk->load(key, static_cast<std::size_t>(keySize), value, static_cast<std::size_t>(valueSize));
        if (size == 0) {
            ++s.misses;
        }
        // Where long has 32 bits a larger size would turn negative, so it is reported as not
        // found.
        if (size > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
            return 0;
        }
        return static_cast<long>(size);
    } catch (...) {
        return 0;
    }
}

bool installAngleBlobCache(void* display, const std::filesystem::path& directory, const char* extensions,
                           SetBlobCacheFuncs registerFuncs) {
    if (directory.empty() || registerFuncs == nullptr || extensions == nullptr) {
        return false;
    }
    if (!listsToken(extensions, "EGL_ANDROID_blob_cache")) {
        return false;
    }
    BlobCacheState& s = state();
    {
        std::lock_guard lock(s.mutex);
        try {
            if (!s.disk) {
                // A directory that cannot be made would fail every store quietly: no cache then.
                std::error_code ec;
                std::filesystem::create_directories(directory, ec);
                if (ec || !std::filesystem::is_directory(directory, ec)) {
                    return false;
                }
                s.disk = std::make_unique<rhi::detail::DiskBlobCache>(directory, kBlobCacheCapBytes);
            }
        } catch (...) {
            return false;
        }
        // One blob-cache directory per process.
        if (s.disk->directory() != directory) {
            return false;
        }
    }
    // Called after the lock is released: the callbacks take the same mutex, so one made during
    // registration would block.
    registerFuncs(display, &angleBlobCacheSet, &angleBlobCacheGet);
    try {
        const auto counters = s.disk->snapshot();
        spdlog::info("ANGLE blob cache: dir={} entries={} bytes={}", directory.string(), counters.entries,
                     counters.bytes);
    } catch (...) {
    }
    return true;
}

void logAngleBlobCacheCounters() noexcept {
    try {
        BlobCacheState& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.disk) {
            return;
        }
        const auto counters = s.disk->snapshot();
        spdlog::info("ANGLE blob cache: loads={} misses={} stores={} (process totals)", counters.hits, s.misses,
                     counters.stores);
    } catch (...) {
    }
}

bool hasExtension(const char* list, const char* name) {
    if (list == nullptr || *list == '\0' || name == nullptr) {
        return false;
    }
    return listsToken(list, name);
}

} // namespace tovarin::webgl
