#pragma once

// A persistent key/value store for the opaque blobs GPU libraries hand back in later runs
// (compiled WebGPU pipelines, ANGLE programs). One ".blob" file per key in one directory:
//
//   offset  size  content
//        0     8  "QVXDPC01"
//        8     8  payload length n, unsigned 64-bit little-endian
//       16    64  SHA-256 of the payload, lowercase hexadecimal text
//       80     n  payload
//
// Damaged files are deleted on their first load and reported as missing; the directory is held
// under a byte cap by deleting the least recently used files. Any thread may call every member;
// once constructed, nothing here throws for a file error: outcomes are only counted.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace rhi::detail {

class DiskBlobCache {
public:
    static constexpr std::size_t kHeaderBytes = 80;
    // Keys up to this many bytes are spelled out in the file name; longer ones are hashed.
    static constexpr std::size_t kMaxSpelledKeyBytes = 96;
    // A store of this many successes runs an eviction pass even below the cap, which resyncs the
    // counters with the directory.
    static constexpr std::uint64_t kStoresPerEvictionPass = 64;

    struct Statistics {
        std::uint64_t entries = 0;
        std::uint64_t bytes = 0;
        std::uint64_t lookups = 0; // size queries received by load
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::uint64_t stores = 0;
        std::uint64_t failures = 0;
        std::uint64_t corrupt = 0;
        std::uint64_t evicted = 0;
    };

    // Scans the directory for the initial entry and byte counts; neither creates the directory
    // nor evicts. Throws std::invalid_argument for an empty directory or a cap of 0.
    DiskBlobCache(std::filesystem::path directory, std::uint64_t capBytes);
    ~DiskBlobCache();

    DiskBlobCache(const DiskBlobCache&) = delete;
    DiskBlobCache& operator=(const DiskBlobCache&) = delete;

    // With a null value: a size query, answering the stored payload's size. With a buffer: copies
    // the payload when it fits and answers its size. 0 always means nothing usable is stored.
    std::size_t load(const void* key, std::size_t keySize, void* value, std::size_t valueSize);
    // Replaces the key's file atomically; failures are counted, never reported.
    void store(const void* key, std::size_t keySize, const void* value, std::size_t valueSize);

    [[nodiscard]] Statistics snapshot() const;
    [[nodiscard]] std::filesystem::path pathFor(const void* key, std::size_t keySize) const;

    // Runs eviction on the calling thread; a request while another thread's pass runs makes that
    // pass run once more instead.
    void requestEviction();
    // One pass: deletes the oldest files until the directory fits the cap and resyncs the counters.
    void evictToMaximum();

    [[nodiscard]] const std::filesystem::path& directory() const;
    [[nodiscard]] std::uint64_t capBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rhi::detail
