#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include "tovarin/js_runtime/detail/CodeCacheDirectoryQuota.h"
#include "tovarin/js_runtime/v8_engine/V8EngineBuild.h"

#include <os/AtomicFile.h>
#include <os/Sha256.h>

#include <v8.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <span>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tovarin::js_runtime::v8_engine {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'V', 'X', 'V', '8', 'C', 'C', '1'};
constexpr std::uint32_t kIdentitySchema = 1;
constexpr std::string_view kFileExtension = ".v8cc";

// Header field offsets (bytes).
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kFlagsOffset = 12;
constexpr std::size_t kDigestOffset = 16;
constexpr std::size_t kLengthOffset = 48;
static_assert(kLengthOffset + 8 == V8CodeCache::kHeaderBytes);

void putLittleEndian(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t index = 0; index < width; ++index) {
        out[index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

std::uint64_t getLittleEndian(const std::uint8_t* in, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        value |= static_cast<std::uint64_t>(in[index]) << (8 * index);
    }
    return value;
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::span<const std::byte> asBytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// Owns a descriptor for the length of one lookup.
class ReadDescriptor {
public:
    explicit ReadDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~ReadDescriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Reads exactly `length` bytes from `offset`; false on a failed or short read.
bool readExactly(int descriptor, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::pread(descriptor, out + done, length - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Only identities made by identity() name files: anything else could point outside the directory.
bool wellFormed(const V8CodeCache::Identity& identity) {
    return identity.hex == lowerHex(identity.digest);
}

struct PublishJob {
    V8CodeCache::Identity identity;
    std::vector<std::uint8_t> bytes;
    std::uint32_t flags = 0;
};

} // namespace

class V8CodeCache::Impl {
public:
    Impl(std::filesystem::path directoryIn, std::uint64_t maxEntryBytesIn, std::uint64_t maxTotalBytesIn,
         std::filesystem::path shippedDirectoryIn)
        : directory(std::move(directoryIn)), shippedDirectory(std::move(shippedDirectoryIn)),
          maxEntryBytes(maxEntryBytesIn), maxTotalBytes(maxTotalBytesIn) {}

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        ready.notify_one();
        if (writer.joinable()) {
            writer.join();
        }
    }

    static std::filesystem::path pathIn(const std::filesystem::path& in, std::string_view hex) {
        std::string name(hex);
        name += kFileExtension;
        return in / name;
    }
    std::filesystem::path pathFor(std::string_view hex) const { return pathIn(directory, hex); }

    static void erasePath(const std::filesystem::path& path) noexcept {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    // A bad entry of the cache's own directory is removed; one of the shipped tier stays.
    static void discard(const std::filesystem::path& path, bool owned) noexcept {
        if (owned) {
            erasePath(path);
        }
    }

    LookupResult lookup(const Identity& identity) const;
    void publish(Identity identity, std::vector<std::uint8_t> bytes, std::uint32_t flags);

    const std::filesystem::path directory;
    const std::filesystem::path shippedDirectory;
    const std::uint64_t maxEntryBytes;
    const std::uint64_t maxTotalBytes;

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<PublishJob> queue;
    bool stopping = false;
    std::thread writer;

private:
    // `owned`: the cache's own directory, whose bad entries are removed.
    LookupResult lookupIn(const std::filesystem::path& in, const Identity& identity, bool owned) const;
    // Writer thread.
    void writeLoop();
    // The entry's path once written, else empty.
    std::filesystem::path write(PublishJob& job) const;

    // Whether a file of `size` bytes could be an entry at all.
    bool plausibleSize(std::uint64_t size) const {
        return size >= kHeaderBytes && size <= maxEntryBytes && size - kHeaderBytes <= kMaxPayloadBytes;
    }
};

V8CodeCache::LookupResult V8CodeCache::Impl::lookupIn(const std::filesystem::path& in, const Identity& identity,
                                                      bool owned) const {
    const auto miss = [] { return LookupResult{LookupStatus::Miss, {}}; };
    const auto error = [] { return LookupResult{LookupStatus::Error, {}}; };
    try {
        if (!wellFormed(identity)) {
            return error();
        }
        // The size first: absence is an ordinary miss, any other failure leaves the file alone.
        const std::filesystem::path path = pathIn(in, identity.hex);
        std::error_code sizeError;
        std::uint64_t size = std::filesystem::file_size(path, sizeError);
        if (sizeError) {
            return sizeError == std::errc::no_such_file_or_directory ? miss() : error();
        }
        // Refuse impossible sizes before allocating anything for them.
        if (!plausibleSize(size)) {
            discard(path, owned);
            return miss();
        }
        // Non-blocking, so that a pipe swapped in under the name cannot hold the read.
        ReadDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            discard(path, owned);
            return miss();
        }
        // A writer may have renamed a new complete file over the name since it was sized; the open file
        // is the one to judge.
        size = static_cast<std::uint64_t>(status.st_size);
        if (!plausibleSize(size)) {
            discard(path, owned);
            return miss();
        }
        std::array<std::uint8_t, kHeaderBytes> header{};
        if (!readExactly(file.get(), 0, header.data(), header.size())) {
            discard(path, owned);
            return miss();
        }
        // Magic, format, known flags and the identity this file claims to hold.
        const std::uint64_t flags = getLittleEndian(header.data() + kFlagsOffset, 4);
        if (!std::equal(kMagic.begin(), kMagic.end(), header.begin()) ||
            getLittleEndian(header.data() + kVersionOffset, 4) != kFormatVersion || (flags & ~std::uint64_t{kAfterFirstUse}) != 0 ||
            !std::equal(identity.digest.begin(), identity.digest.end(), header.begin() + kDigestOffset)) {
            discard(path, owned);
            return miss();
        }
        // The length field must describe exactly the rest of the file.
        const std::uint64_t payloadLength = getLittleEndian(header.data() + kLengthOffset, 8);
        if (payloadLength < 1 || payloadLength > kMaxPayloadBytes || payloadLength != size - kHeaderBytes) {
            discard(path, owned);
            return miss();
        }
        // One allocation of the exact size.
        LookupResult hit{LookupStatus::Hit, std::vector<std::uint8_t>(static_cast<std::size_t>(payloadLength)),
                         (flags & kAfterFirstUse) != 0};
        if (!readExactly(file.get(), kHeaderBytes, hit.bytes.data(), hit.bytes.size())) {
            discard(path, owned);
            return miss();
        }
        return hit;
    } catch (...) {
        return error();
    }
}

V8CodeCache::LookupResult V8CodeCache::Impl::lookup(const Identity& identity) const {
    LookupResult own = lookupIn(directory, identity, true);
    if (own.status == LookupStatus::Hit || shippedDirectory.empty()) {
        return own;
    }
    // The shipped tier is read only and never more than a miss when anything is wrong with it.
    LookupResult shipped = lookupIn(shippedDirectory, identity, false);
    if (shipped.status != LookupStatus::Hit) {
        return own;
    }
    shipped.shipped = true;
    return shipped;
}

void V8CodeCache::Impl::publish(Identity identity, std::vector<std::uint8_t> bytes, std::uint32_t flags) {
    {
        std::lock_guard lock(mutex);
        queue.push_back(PublishJob{std::move(identity), std::move(bytes), flags});
        if (!writer.joinable()) {
            writer = std::thread([this] { writeLoop(); });
        }
    }
    ready.notify_one();
}

void V8CodeCache::Impl::writeLoop() {
    // The quota pass lists and stats the whole directory, so it runs once the queue is drained rather
    // than after every file: a realm's start publishes a hundred or more entries in a burst.
    std::filesystem::path unchecked;
    for (;;) {
        PublishJob job;
        {
            std::unique_lock lock(mutex);
            if (queue.empty() && !unchecked.empty()) {
                lock.unlock();
                detail::enforceDirectoryQuota(directory, std::filesystem::path(kFileExtension), maxTotalBytes,
                                              unchecked);
                unchecked.clear();
                lock.lock();
            }
            // A stopping cache still writes every job queued before the stop.
            ready.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
        }
        try {
            if (std::filesystem::path written = write(job); !written.empty()) {
                unchecked = std::move(written);
            }
        } catch (...) {
            // Dropped: a cache entry is only ever an optimisation.
        }
    }
}

std::filesystem::path V8CodeCache::Impl::write(PublishJob& job) const {
    // The writer enforces the entry limit, so publish stays a queue append.
    const std::uint64_t largestPayload = std::min(maxEntryBytes - kHeaderBytes, kMaxPayloadBytes);
    if (job.bytes.empty() || job.bytes.size() > largestPayload || !wellFormed(job.identity)) {
        return {};
    }
    std::error_code directoryError;
    std::filesystem::create_directories(directory, directoryError);
    if (directoryError) {
        return {};
    }
    // One image of header and payload, written once.
    std::vector<std::uint8_t> image(kHeaderBytes + job.bytes.size());
    std::copy(kMagic.begin(), kMagic.end(), image.begin());
    putLittleEndian(image.data() + kVersionOffset, kFormatVersion, 4);
    putLittleEndian(image.data() + kFlagsOffset, job.flags, 4);
    std::copy(job.identity.digest.begin(), job.identity.digest.end(), image.begin() + kDigestOffset);
    putLittleEndian(image.data() + kLengthOffset, job.bytes.size(), 8);
    std::copy(job.bytes.begin(), job.bytes.end(), image.begin() + kHeaderBytes);
    job.bytes = {};
    const std::filesystem::path path = pathFor(job.identity.hex);
    // A preparation's entry queued on one cache can reach the disk after the realm's rewrite after first
    // use queued on another: the rewrite holds more of the same script, so it stays. The look and the
    // write are one step for every cache of the process, or the rewrite could land between them.
    static std::mutex entryWrites;
    const std::lock_guard lock(entryWrites);
    if ((job.flags & kAfterFirstUse) == 0 && lookupIn(directory, job.identity, true).afterFirstUse) {
        return {};
    }
    if (!os::writeFileAtomically(path, std::as_bytes(std::span<const std::uint8_t>(image)))) {
        return {};
    }
    return path;
}

V8CodeCache::V8CodeCache(std::filesystem::path directory, std::uint64_t maxEntryBytes, std::uint64_t maxTotalBytes,
                         std::filesystem::path shippedDirectory) {
    if (directory.empty()) {
        throw std::invalid_argument("V8 code-cache directory is required");
    }
    if (maxEntryBytes < kHeaderBytes || maxTotalBytes < kHeaderBytes) {
        throw std::invalid_argument("V8 code-cache quota is too small");
    }
    impl_ = std::make_unique<Impl>(std::move(directory), maxEntryBytes, maxTotalBytes, std::move(shippedDirectory));
}

V8CodeCache::~V8CodeCache() = default;

V8CodeCache::Identity V8CodeCache::identity(std::string_view source, std::string_view sourceUrl,
                                            std::uint32_t lineOffset, std::uint32_t columnOffset,
                                            std::string_view sourceSha256) const {
    std::string sourceDigest;
    if (sourceSha256.empty()) {
        os::Sha256 sourceHash;
        sourceHash.update(asBytes(source));
        sourceDigest = sourceHash.finish();
    } else if (os::isLowercaseHex(sourceSha256, 64)) {
        sourceDigest = sourceSha256;
    } else {
        throw std::invalid_argument("V8 code-cache source digest must be 64 lowercase hex digits");
    }
    const std::string_view buildDigest = engineBuildDigest();

    // Lengths before the variable texts keep the text unambiguous whatever the URL holds.
    std::string text;
    text.reserve(sourceUrl.size() + 256);
    text += "schema=";
    text += std::to_string(kIdentitySchema);
    text += "\ncachedDataVersionTag=";
    text += std::to_string(v8::ScriptCompiler::CachedDataVersionTag());
    text += "\nsdkIdentityLength=";
    text += std::to_string(buildDigest.size());
    text += '\n';
    text += buildDigest;
    text += "\nsourceSha256=";
    text += sourceDigest;
    text += "\nsourceUrlLength=";
    text += std::to_string(sourceUrl.size());
    text += '\n';
    text += sourceUrl;
    if (lineOffset != 0 || columnOffset != 0) {
        text += "\nlineOffset=";
        text += std::to_string(lineOffset);
        text += "\ncolumnOffset=";
        text += std::to_string(columnOffset);
    }

    os::Sha256 textHash;
    textHash.update(asBytes(text));
    const std::array<std::byte, 32> digest = textHash.finishBytes();
    Identity result;
    std::transform(digest.begin(), digest.end(), result.digest.begin(),
                   [](std::byte byte) { return static_cast<std::uint8_t>(byte); });
    result.hex = lowerHex(result.digest);
    return result;
}

V8CodeCache::LookupResult V8CodeCache::lookup(const Identity& identity) const {
    return impl_->lookup(identity);
}

void V8CodeCache::publish(Identity identity, std::vector<std::uint8_t> bytes, bool afterFirstUse) {
    impl_->publish(std::move(identity), std::move(bytes), afterFirstUse ? kAfterFirstUse : 0);
}

void V8CodeCache::erase(const Identity& identity) const noexcept {
    try {
        if (wellFormed(identity)) {
            Impl::erasePath(impl_->pathFor(identity.hex));
        }
    } catch (...) {
        // Building the path may allocate; erase reports nothing.
    }
}

} // namespace tovarin::js_runtime::v8_engine
