#include "rhi/DiskBlobCache.h"

#include <os/AtomicFile.h>
#include <os/Sha256.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rhi::detail {

namespace {

constexpr std::array<char, 8> CacheMagic = {'Q', 'V', 'X', 'D', 'P', 'C', '0', '1'};
constexpr std::size_t kLengthOffset = 8;
constexpr std::size_t kDigestOffset = 16;
constexpr std::size_t kDigestChars = 64;
constexpr std::string_view kBlobExtension = ".blob";
// What an interrupted atomic write leaves beside its destination ("<name>.blob.tmp-...").
constexpr std::string_view kTemporaryMarker = ".blob.tmp-";
// Temporaries older than this belong to a write that will never finish. A live write takes
// milliseconds, so another process's write in flight is never touched.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

static_assert(DiskBlobCache::kHeaderBytes == CacheMagic.size() + 8 + kDigestChars);

struct DiskEntry {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type lastWrite;
};

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatingSub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

std::string lowerHex(const std::byte* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = std::to_integer<unsigned>(bytes[i]);
        text.push_back(kDigits[v >> 4]);
        text.push_back(kDigits[v & 0xf]);
    }
    return text;
}

void storeLittleEndian64(std::byte* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xff);
}

std::uint64_t loadLittleEndian64(const std::byte* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint64_t>(in[i]);
    return value;
}

class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~ScopedDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

bool readExactly(int descriptor, std::byte* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(descriptor, out + done, count - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false; // shorter than its size said
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Header and digest checks; `image` is the whole file.
bool isValidImage(std::span<const std::byte> image) {
    if (image.size() < DiskBlobCache::kHeaderBytes) return false;
    if (std::memcmp(image.data(), CacheMagic.data(), CacheMagic.size()) != 0) return false;
    if (loadLittleEndian64(image.data() + kLengthOffset) != image.size() - DiskBlobCache::kHeaderBytes) return false;
    const std::string digest = os::sha256(image.subspan(DiskBlobCache::kHeaderBytes));
    return digest.size() == kDigestChars &&
           std::memcmp(digest.data(), image.data() + kDigestOffset, kDigestChars) == 0;
}

bool isStaleTemporary(const fs::directory_entry& entry, fs::file_time_type now) {
    const std::string name = entry.path().filename().string();
    if (name.find(kTemporaryMarker) == std::string::npos) return false;
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return false;
    const auto written = entry.last_write_time(ec);
    return !ec && now - written > kStaleTemporaryAge;
}

// The cache files directly in `directory`. Errors end or skip quietly; a missing directory is empty.
// With `staleTemporaries`, also collects leftovers of interrupted writes.
std::vector<DiskEntry> scanEntries(const fs::path& directory, std::vector<fs::path>* staleTemporaries = nullptr) {
    std::vector<DiskEntry> found;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return found;
    const auto now = fs::file_time_type::clock::now();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        if (entry.path().extension() != kBlobExtension) {
            if (staleTemporaries && isStaleTemporary(entry, now)) staleTemporaries->push_back(entry.path());
            continue;
        }
        // One stat per file for its kind, size and write time: a pass runs every few dozen stores
        // over directories of thousands of files.
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue; // follows links
        const auto sinceEpoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        const auto lastWrite = fs::file_time_type::clock::from_sys(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch))));
        found.push_back(DiskEntry{entry.path(), static_cast<std::uint64_t>(info.st_size), lastWrite});
    }
    return found;
}

std::uint64_t totalSize(const std::vector<DiskEntry>& entries) {
    std::uint64_t total = 0;
    for (const DiskEntry& e : entries) total = saturatingAdd(total, e.size);
    return total;
}

} // namespace

struct DiskBlobCache::Impl {
    fs::path directory;
    std::uint64_t cap = 0;

    mutable std::mutex mutex;
    // Guarded by mutex. `counters` carries entries and bytes as the cache believes them to be.
    Statistics counters;
    std::uint64_t storesSinceEviction = 0;
    bool evicting = false;
    bool evictionPending = false;

    void countMiss() {
        std::lock_guard lock(mutex);
        ++counters.misses;
    }
    void countFailure() {
        std::lock_guard lock(mutex);
        ++counters.failures;
    }

    std::size_t loadFile(const fs::path& path, bool sizeQuery, void* value, std::size_t valueSize);
    std::size_t discardCorrupt(const fs::path& path, const struct stat* readFile, bool sizeQuery);
};

DiskBlobCache::DiskBlobCache(fs::path directory, std::uint64_t capBytes) : impl_(std::make_unique<Impl>()) {
    if (directory.empty()) throw std::invalid_argument("Disk blob-cache directory is required");
    if (capBytes == 0) throw std::invalid_argument("Disk blob-cache size cap must be positive");
    impl_->directory = std::move(directory);
    impl_->cap = capBytes;
    try {
        const std::vector<DiskEntry> entries = scanEntries(impl_->directory);
        impl_->counters.entries = entries.size();
        impl_->counters.bytes = totalSize(entries);
    } catch (...) {
        impl_->counters.entries = 0;
        impl_->counters.bytes = 0;
    }
}

DiskBlobCache::~DiskBlobCache() = default;

const fs::path& DiskBlobCache::directory() const { return impl_->directory; }

std::uint64_t DiskBlobCache::capBytes() const { return impl_->cap; }

fs::path DiskBlobCache::pathFor(const void* key, std::size_t keySize) const {
    if (key == nullptr && keySize != 0) throw std::invalid_argument("Disk blob-cache key pointer is null");
    const auto* bytes = static_cast<const std::byte*>(key);
    std::string name;
    if (keySize <= kMaxSpelledKeyBytes) {
        name = lowerHex(bytes, keySize);
    } else {
        name = "sha256-" + os::sha256(std::span<const std::byte>(bytes, keySize));
    }
    name += kBlobExtension;
    return impl_->directory / name;
}

DiskBlobCache::Statistics DiskBlobCache::snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

std::size_t DiskBlobCache::load(const void* key, std::size_t keySize, void* value, std::size_t valueSize) {
    const bool sizeQuery = value == nullptr;
    if (sizeQuery) {
        std::lock_guard lock(impl_->mutex);
        ++impl_->counters.lookups;
    }
    if (key == nullptr || keySize == 0) {
        if (sizeQuery) impl_->countMiss();
        return 0;
    }
    try {
        return impl_->loadFile(pathFor(key, keySize), sizeQuery, value, valueSize);
    } catch (...) {
        // Only allocation can throw here; the caller sees the key as missing.
        if (sizeQuery) impl_->countMiss();
        return 0;
    }
}

std::size_t DiskBlobCache::Impl::loadFile(const fs::path& path, bool sizeQuery, void* value, std::size_t valueSize) {
    // The file is read through one descriptor, so a concurrent atomic replacement yields either the
    // old or the new file, never the old size with the new bytes.
    ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        const int openError = errno;
        struct stat info {};
        if (openError == ENOENT || openError == ENOTDIR || ::stat(path.c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
            if (sizeQuery) countMiss();
            return 0;
        }
        return discardCorrupt(path, nullptr, sizeQuery); // there but unreadable
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (sizeQuery) countMiss();
        return 0;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < kHeaderBytes || size > cap) return discardCorrupt(path, &info, sizeQuery);

    std::vector<std::byte> image(static_cast<std::size_t>(size));
    if (!readExactly(file.get(), image.data(), image.size()) || !isValidImage(image)) {
        return discardCorrupt(path, &info, sizeQuery);
    }

    const std::size_t payloadSize = image.size() - kHeaderBytes;
    if (payloadSize == 0) {
        if (sizeQuery) countMiss();
        return 0;
    }
    if (sizeQuery || valueSize < payloadSize) return payloadSize;

    std::memcpy(value, image.data() + kHeaderBytes, payloadSize);
    // A fresh write time is what makes eviction least-recently-used.
    (void)::futimens(file.get(), nullptr);
    std::lock_guard lock(mutex);
    ++counters.hits;
    return payloadSize;
}

// `readFile` is the file as it was read (null when it could not be opened); a file that has been
// replaced since is someone else's fresh store and stays.
std::size_t DiskBlobCache::Impl::discardCorrupt(const fs::path& path, const struct stat* readFile, bool sizeQuery) {
    struct stat current {};
    const bool sizeKnown = ::stat(path.c_str(), &current) == 0;
    const bool replaced =
        readFile != nullptr && sizeKnown && (current.st_dev != readFile->st_dev || current.st_ino != readFile->st_ino);
    const bool deleted = !replaced && ::unlink(path.c_str()) == 0;

    std::lock_guard lock(mutex);
    ++counters.corrupt;
    if (deleted) {
        counters.entries = saturatingSub(counters.entries, 1);
        if (sizeKnown) counters.bytes = saturatingSub(counters.bytes, static_cast<std::uint64_t>(current.st_size));
    }
    if (sizeQuery) ++counters.misses;
    return 0;
}

void DiskBlobCache::store(const void* key, std::size_t keySize, const void* value, std::size_t valueSize) {
    const std::uint64_t maxValue = impl_->cap - std::min<std::uint64_t>(kHeaderBytes, impl_->cap);
    if (key == nullptr || value == nullptr || keySize == 0 || valueSize == 0 || valueSize > maxValue) {
        impl_->countFailure();
        return;
    }
    try {
        const fs::path path = pathFor(key, keySize);
        std::error_code ec;
        const bool replacing = fs::is_regular_file(path, ec) && !ec;
        std::optional<std::uint64_t> oldSize;
        if (replacing) {
            const std::uintmax_t size = fs::file_size(path, ec);
            if (!ec) oldSize = static_cast<std::uint64_t>(size);
        }

        fs::create_directories(impl_->directory, ec);
        if (ec) {
            impl_->countFailure();
            return;
        }

        std::vector<std::byte> image(kHeaderBytes + valueSize);
        const std::span<const std::byte> payload(static_cast<const std::byte*>(value), valueSize);
        std::memcpy(image.data(), CacheMagic.data(), CacheMagic.size());
        storeLittleEndian64(image.data() + kLengthOffset, valueSize);
        const std::string digest = os::sha256(payload);
        std::memcpy(image.data() + kDigestOffset, digest.data(), kDigestChars);
        std::memcpy(image.data() + kHeaderBytes, payload.data(), valueSize);

        if (!os::writeFileAtomically(path, image)) {
            impl_->countFailure();
            return;
        }

        bool evict = false;
        {
            std::lock_guard lock(impl_->mutex);
            Statistics& c = impl_->counters;
            ++c.stores;
            if (replacing) {
                if (oldSize) c.bytes = saturatingSub(c.bytes, *oldSize);
            } else {
                ++c.entries;
            }
            c.bytes = saturatingAdd(c.bytes, image.size());
            ++impl_->storesSinceEviction;
            if (c.bytes > impl_->cap || impl_->storesSinceEviction >= kStoresPerEvictionPass || impl_->evicting) {
                impl_->storesSinceEviction = 0;
                evict = true;
            }
        }
        if (evict) requestEviction();
    } catch (...) {
        // Allocation failure before the write: nothing was replaced.
        impl_->countFailure();
    }
}

void DiskBlobCache::requestEviction() {
    std::unique_lock lock(impl_->mutex);
    impl_->evictionPending = true;
    if (impl_->evicting) return; // the running pass goes round once more
    impl_->evicting = true;
    do {
        impl_->evictionPending = false;
        lock.unlock();
        evictToMaximum();
        lock.lock();
    } while (impl_->evictionPending);
    impl_->evicting = false;
}

void DiskBlobCache::evictToMaximum() {
    try {
        std::vector<fs::path> staleTemporaries;
        std::vector<DiskEntry> entries = scanEntries(impl_->directory, &staleTemporaries);
        for (const fs::path& leftover : staleTemporaries) {
            std::error_code ignored;
            fs::remove(leftover, ignored);
        }

        std::uint64_t total = totalSize(entries);
        std::uint64_t deleted = 0;
        if (total > impl_->cap) {
            std::sort(entries.begin(), entries.end(), [](const DiskEntry& a, const DiskEntry& b) {
                if (a.lastWrite != b.lastWrite) return a.lastWrite < b.lastWrite;
                return a.path.native() < b.path.native();
            });
            for (const DiskEntry& entry : entries) {
                if (total <= impl_->cap) break;
                std::error_code ec;
                if (fs::remove(entry.path, ec) && !ec) {
                    total = saturatingSub(total, entry.size);
                    ++deleted;
                }
            }
        }

        std::lock_guard lock(impl_->mutex);
        impl_->counters.evicted += deleted;
        impl_->counters.bytes = total;
        impl_->counters.entries = entries.size() - deleted;
    } catch (...) {
        // The files stay; the next pass tries again.
    }
}

} // namespace rhi::detail
