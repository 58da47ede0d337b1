#pragma once

// The on-disk cache of V8 code caches, one per realm engine. Every entry is one file
// "<directory>/<64 hex digits>.v8cc" named after the SHA-256 of a canonical identity text (source
// digest, URL, offsets, engine build and cached-data version tag), so a changed script or engine
// simply looks for another file. Reads run synchronously on the realm's owner thread; writes go to
// a writer thread of the object, which writes each file atomically and, once its queue is drained,
// keeps the directory under its quota. Several cache objects may share one directory.
//
// File layout (integers little-endian): magic "QVXV8CC1" (8 bytes), format version 2 (u32), flags
// (u32), identity digest (32 bytes), payload length (u64), payload. A damaged or foreign file under
// a valid name, or one of another format version or with unknown flags, is deleted by the first
// lookup that meets it.
//
// A cache may also be given a shipped directory: entries of the same layout and names, made by the
// build for the player's own scripts and installed with it. It is read only when the cache's own
// directory has no usable entry, is never written or cleaned, and any fault in it is a miss.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime::v8_engine {

class V8CodeCache {
public:
    static constexpr std::uint64_t kHeaderBytes = 56;
    static constexpr std::uint32_t kFormatVersion = 2;
    // The flags word: the payload was made after the script's first use (layout and a first frame),
    // so it holds the functions compiled lazily then, not only the top level.
    static constexpr std::uint32_t kAfterFirstUse = 1;
    // A V8 code cache is addressed with int lengths.
    static constexpr std::uint64_t kMaxPayloadBytes = 2147483647;

    struct Identity {
        // SHA-256 of the canonical identity text.
        std::array<std::uint8_t, 32> digest{};
        // `digest` in lowercase hexadecimal; also the file name stem.
        std::string hex;
    };

    enum class LookupStatus : std::uint8_t {
        // No usable entry: absent, or invalid and now deleted.
        Miss = 0,
        Hit = 1,
        // The entry could not be examined; it is left in place.
        Error = 2,
    };

    struct LookupResult {
        LookupStatus status = LookupStatus::Miss;
        // The stored code cache; filled only on a hit.
        std::vector<std::uint8_t> bytes;
        // On a hit: whether the entry was written after the script's first use.
        bool afterFirstUse = false;
        // On a hit: whether it came from the shipped directory.
        bool shipped = false;
    };

    // Checks and keeps its arguments; starts no thread and touches no file. Throws
    // std::invalid_argument "V8 code-cache directory is required" for an empty directory and
    // "V8 code-cache quota is too small" for a limit below the header size.
    V8CodeCache(std::filesystem::path directory, std::uint64_t maxEntryBytes, std::uint64_t maxTotalBytes,
                std::filesystem::path shippedDirectory = {});
    // Writes every job queued so far, then stops the writer.
    ~V8CodeCache();

    V8CodeCache(const V8CodeCache&) = delete;
    V8CodeCache& operator=(const V8CodeCache&) = delete;

    // Depends only on its arguments and the engine build. Offsets of 0 and 0 add nothing to the
    // identity text. `sourceSha256`, when not empty, is the source's SHA-256 already known (64
    // lowercase hex digits, as the build writes it beside embedded text) and is taken instead of
    // hashing the source; anything else there is std::invalid_argument.
    [[nodiscard]] Identity identity(std::string_view source, std::string_view sourceUrl, std::uint32_t lineOffset,
                                    std::uint32_t columnOffset, std::string_view sourceSha256 = {}) const;

    // Owner thread; reads the entry file synchronously.
    [[nodiscard]] LookupResult lookup(const Identity& identity) const;

    // Owner thread; queues one write and returns at once. An empty payload, or one too large for the
    // entry limit, is dropped by the writer. Throws std::system_error only when the writer thread
    // cannot be started; the job then stays queued for the next publish. `afterFirstUse` marks the
    // entry as made after the script's first use.
    void publish(Identity identity, std::vector<std::uint8_t> bytes, bool afterFirstUse = false);

    // Removes the entry file of the cache's own directory if there is one; never throws and reports
    // nothing.
    void erase(const Identity& identity) const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::js_runtime::v8_engine
